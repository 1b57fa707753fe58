tabulo_test(shell_trace_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ios_debug_test.cpp LIBS tabulo_shell)
