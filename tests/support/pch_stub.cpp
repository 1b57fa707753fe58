// The one source of a test group's precompiled-header target (cmake/tabulo.cmake).
