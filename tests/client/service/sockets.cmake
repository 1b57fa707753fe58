# Sockets on a real event loop over loopback, the client providers and the network watch.
tabulo_test(
  service_sockets_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/socket_test_util.cpp
          ${CMAKE_CURRENT_LIST_DIR}/socket_util_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tcpsocket_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/udpsocket_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/udsocket_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/clientsockets_test.cpp
  LIBS tabulo_service)
