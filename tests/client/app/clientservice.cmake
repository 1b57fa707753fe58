# The client service behind the real webserver, driven by a Python HTTP and python3-websockets client.
add_executable(client_testbed ${CMAKE_CURRENT_LIST_DIR}/client_testbed.cpp)
target_link_libraries(client_testbed PRIVATE tabulo_app)
add_test(NAME ClientTestbed.SessionsDownloadsAndPlatformFiles
         COMMAND /usr/bin/python3 -B ${CMAKE_CURRENT_LIST_DIR}/client_testbed_test.py $<TARGET_FILE:client_testbed>)
set_tests_properties(ClientTestbed.SessionsDownloadsAndPlatformFiles PROPERTIES TIMEOUT 120)

# The client service of the running program: sessions, log download and certificate profile.
add_test(NAME Tabulo.ClientService COMMAND /usr/bin/python3 -B ${CMAKE_CURRENT_LIST_DIR}/client_service_test.py
                                           $<TARGET_FILE:tabulo>)
set_tests_properties(Tabulo.ClientService PROPERTIES TIMEOUT 120)
