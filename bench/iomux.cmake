# The event loop beside libuv.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBUV REQUIRED IMPORTED_TARGET libuv)
tabulo_bench(iomux SOURCES ${CMAKE_CURRENT_LIST_DIR}/iomux_bench.cpp LIBS tabulo_core PkgConfig::LIBUV)
