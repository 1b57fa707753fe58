tabulo_test(shell_trace_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ios_debug_test.cpp LIBS tabulo_shell)
# The headless shell, the platform adapter and the two bridge queues, with the core thread in process.
tabulo_test(headless_shell_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/headless_shell_test.cpp LIBS tabulo_shell)
# The installer of downloaded updates and the file beside the program that allows updates.
tabulo_test(update_installer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_installer_test.cpp LIBS tabulo_shell)
# The shell's cameras: the choices, the frame ring and its hand-over, the list told to the core.
tabulo_test(shell_camera_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/active_camera_test.cpp LIBS tabulo_shell tabulo_capture tabulo_video)
