# HTTP message layer and URI parser.
tabulo_test(http_message_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/httplib_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/uriparser_test.cpp LIBS tabulo_service)
# The websocket client against Python peers (python3-websockets, plain and over TLS with the test
# CA of the TLS tests) and tinyproxy on loopback.
tabulo_test(
  websocket_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/socket_test_util.cpp ${CMAKE_CURRENT_LIST_DIR}/tls_test_util.cpp
          ${CMAKE_CURRENT_LIST_DIR}/websocketclient_test.cpp
  LIBS tabulo_service)
target_compile_definitions(websocket_test PRIVATE WS_PEER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/ws_peer.py")
# Server-mode framing over a socket the test drives, and the frame coder.
tabulo_test(websocket_frame_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/websocket_server_mode_test.cpp LIBS tabulo_service)
