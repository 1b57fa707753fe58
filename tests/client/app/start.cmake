tabulo_test(app_start_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/start_test.cpp LIBS tabulo_app)

# The program from outside with curl, on its fixed ports.
add_test(NAME Tabulo.ServesStartsAndStops COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tabulo_test.py
                                                  $<TARGET_FILE:tabulo> ${PROJECT_SOURCE_DIR}/client/web)
set_tests_properties(Tabulo.ServesStartsAndStops PROPERTIES TIMEOUT 240 RESOURCE_LOCK "port_10008;port_10009;port_10010;port_10011")
# The start-up object: options, passwords, ports, start page, and the whole start order on a loop.
tabulo_test(app_clientmain_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/appclientmain_test.cpp LIBS tabulo_app)
