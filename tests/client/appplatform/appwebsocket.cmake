# App websocket sessions and JSON APIs on a websocket the test drives by hand.
tabulo_test(app_websocket_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_websocket_test.cpp LIBS tabulo_appplatform)

# App websocket sessions behind the real webserver, driven by python3-websockets clients that log in
# with the Python login helper of tests/support.
add_executable(app_websocket_testbed ${CMAKE_CURRENT_LIST_DIR}/app_websocket_testbed.cpp)
target_link_libraries(app_websocket_testbed PRIVATE tabulo_appplatform)
add_test(NAME AppWebsocketTestbed.PythonClientsBehindTheWebserver
         COMMAND /usr/bin/python3 -B ${CMAKE_CURRENT_LIST_DIR}/app_websocket_testbed_test.py
                 $<TARGET_FILE:app_websocket_testbed>)
set_tests_properties(AppWebsocketTestbed.PythonClientsBehindTheWebserver PROPERTIES TIMEOUT 120)
