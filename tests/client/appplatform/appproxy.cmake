# The app proxy: its readers of outside input on their own, and the proxy behind the real webserver
# against nginx over TLS, tinyproxy and small servers of ours, driven from Python.
tabulo_test(appproxy_http_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/appproxy_http_test.cpp LIBS tabulo_appplatform)

add_executable(appproxy_testbed ${CMAKE_CURRENT_LIST_DIR}/appproxy_testbed.cpp)
target_link_libraries(appproxy_testbed PRIVATE tabulo_appplatform)
foreach(group forward websocket proxy pac framing cache cacheable lifecycle restore pool keepalive)
  add_test(NAME AppProxyTestbed.${group}
           COMMAND /usr/bin/python3 -B ${CMAKE_CURRENT_LIST_DIR}/appproxy_testbed_test.py
                   $<TARGET_FILE:appproxy_testbed> ${group})
  set_tests_properties(AppProxyTestbed.${group} PROPERTIES TIMEOUT 120)
endforeach()
