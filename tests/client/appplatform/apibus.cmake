# The API relay behind the real webserver with native peers of ours on its local socket and on
# "/apirelay/local", driven by python3-websockets web clients that log in with the Python helper.
add_executable(api_relay_testbed ${CMAKE_CURRENT_LIST_DIR}/api_relay_testbed.cpp)
target_link_libraries(api_relay_testbed PRIVATE tabulo_appplatform)
add_test(NAME ApiRelayTestbed.WebClientsAndNativePeers
         COMMAND /usr/bin/python3 -B ${CMAKE_CURRENT_LIST_DIR}/api_relay_testbed_test.py
                 $<TARGET_FILE:api_relay_testbed>)
set_tests_properties(ApiRelayTestbed.WebClientsAndNativePeers PROPERTIES TIMEOUT 120)
tabulo_test(api_websocket_client_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/api_websocket_client_test.cpp LIBS tabulo_appplatform)
