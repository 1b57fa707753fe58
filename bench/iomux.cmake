# The event loop beside libuv.
tabulo_bench(iomux SOURCES ${CMAKE_CURRENT_LIST_DIR}/iomux_bench.cpp LIBS tabulo_core PkgConfig::LIBUV)
