# External apps and local contacts on the API bus, with the platform adapter and the shell.
tabulo_test(external_apps_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/external_apps_test.cpp LIBS tabulo_shell)
tabulo_test(contacts_api_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/contacts_api_test.cpp LIBS tabulo_shell)
