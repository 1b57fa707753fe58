tabulo_bench(shell_bridge SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_bridge_bench.cpp LIBS tabulo_shell_bridge)
