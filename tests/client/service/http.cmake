# HTTP message layer and URI parser.
tabulo_test(http_message_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/httplib_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/uriparser_test.cpp LIBS tabulo_service)
# The websocket client against Python peers (python3-websockets, plain and over TLS with the test
# CA of the TLS tests) and tinyproxy on loopback.
tabulo_test(
  websocket_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/socket_test_util.cpp ${PROJECT_SOURCE_DIR}/tests/support/tls_test_util.cpp
          ${CMAKE_CURRENT_LIST_DIR}/websocketclient_test.cpp
  LIBS tabulo_service)
target_compile_definitions(websocket_test PRIVATE WS_PEER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/ws_peer.py")
# Server-mode framing over a socket the test drives, and the frame coder.
tabulo_test(websocket_frame_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/websocket_server_mode_test.cpp LIBS tabulo_service)
# NTLM messages against the published vectors and python3-ntlm-auth; the Digest answer.
tabulo_test(http_auth_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ntlm_test.cpp ${CMAKE_CURRENT_LIST_DIR}/http_digest_test.cpp
            ${PROJECT_SOURCE_DIR}/tests/support/tls_test_util.cpp LIBS tabulo_service)
# The HTTP client against nginx, lighttpd and a scripted Python peer on loopback.
tabulo_test(http_client_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/socket_test_util.cpp
            ${PROJECT_SOURCE_DIR}/tests/support/tls_test_util.cpp ${CMAKE_CURRENT_LIST_DIR}/http_client_test.cpp LIBS tabulo_service)
target_compile_definitions(http_client_test PRIVATE HTTP_PEER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/http_peer.py")
