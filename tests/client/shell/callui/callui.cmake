# The core's call messages against the scripted system call interface and against none, on the shell's
# main loop with the test clock.
tabulo_test(shell_callui_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/call_bridge_test.cpp LIBS tabulo_shell_callui)
