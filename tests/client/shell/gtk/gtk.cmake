# The web windows on GTK 3 and WebKitGTK: their decisions as tables, and the windows themselves on a
# virtual X server of the test's own with pages from a test server (only where the windows are built).
if(TABULO_GTK)
  tabulo_test(shell_gtk_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/gtk_test_main.cpp ${CMAKE_CURRENT_LIST_DIR}/policy_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/layout_test.cpp ${CMAKE_CURRENT_LIST_DIR}/web_window_test.cpp
    LIBS tabulo_shell_gtk)
  target_compile_definitions(shell_gtk_test PRIVATE TABULO_SCHEMA_DIR="${TABULO_SCHEMA_DIR}"
                                                    PAGE_SERVER="${CMAKE_CURRENT_LIST_DIR}/page_server.py"
                                                    SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/gtk-screenshots")
  # WebKit's JavaScriptCore runs the shared-pointer code that this program instantiated (the dynamic
  # linker binds the library to it), on control blocks without type information for the check.
  if(TABULO_SANITIZE)
    target_compile_options(shell_gtk_test PRIVATE -fno-sanitize=vptr)
  endif()
  # The windows on Wayland (a headless weston): a program of its own, as GTK takes one display per process.
  tabulo_test(shell_gtk_wayland_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/gtk_test_main.cpp ${CMAKE_CURRENT_LIST_DIR}/wayland_test.cpp
    LIBS tabulo_shell_gtk)
  target_compile_definitions(shell_gtk_wayland_test PRIVATE TABULO_SCHEMA_DIR="${TABULO_SCHEMA_DIR}"
                                                            PAGE_SERVER="${CMAKE_CURRENT_LIST_DIR}/page_server.py"
                                                            SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/gtk-screenshots")
  if(TABULO_SANITIZE)
    target_compile_options(shell_gtk_wayland_test PRIVATE -fno-sanitize=vptr)
  endif()
endif()
