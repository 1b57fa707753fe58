# The webserver with a test plug-in and HTTP clients of ours (Python, curl) on loopback; the
# plug-in protocol's encodings byte for byte.
tabulo_test(webserver_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/webserver_test.cpp LIBS tabulo_webserver)
target_compile_definitions(webserver_test PRIVATE PEER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/plugin_peer.py")
tabulo_test(webserver_message_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/webserver_message_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/vfs_test.cpp LIBS tabulo_webserver)
# The server-side digest state; expected answers come from OpenSSL's MD5.
tabulo_test(http_digest_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_digest_test.cpp LIBS tabulo_webserver OpenSSL::Crypto)
tabulo_test(webserver_peers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/webserver_peers_test.cpp LIBS tabulo_webserver)
target_compile_definitions(webserver_peers_test PRIVATE PEER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/plugin_peer.py"
                                                       AUTH_PEER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/auth_peer.py"
                                                       CERTIFICATE_PEER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/certificate_peer.py"
                                                       WEBSOCKET_PEER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/websocket_peer.py")
# The ping cycle of the websockets on the test clock.
tabulo_test(webserver_ping_cycle_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ping_cycle_test.cpp LIBS tabulo_webserver)
