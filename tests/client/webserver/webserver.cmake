# The webserver with a test plug-in and HTTP clients of ours (Python, curl) on loopback; the
# plug-in protocol's encodings byte for byte.
tabulo_test(webserver_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/webserver_test.cpp LIBS tabulo_webserver)
target_compile_definitions(webserver_test PRIVATE PEER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/plugin_peer.py")
tabulo_test(webserver_message_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/webserver_message_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/vfs_test.cpp LIBS tabulo_webserver)
