# The shell bridge: the two slot rings, the forms bridge, containers, records and the main loop.
tabulo_test(shell_bridge_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ring_test.cpp LIBS tabulo_shell)
tabulo_test(shell_forms_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/forms_test.cpp LIBS tabulo_shell)
tabulo_test(shell_main_queue_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_queue_test.cpp LIBS tabulo_shell)
tabulo_test(shell_containers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/containers_test.cpp LIBS tabulo_shell_bridge)
tabulo_test(shell_json_io_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/json_io_test.cpp LIBS tabulo_shell_bridge)
tabulo_test(shell_delegate_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/delegate_test.cpp LIBS tabulo_shell_bridge)
tabulo_test(shell_xml_io_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ios_xml_io_test.cpp LIBS tabulo_shell_bridge)
