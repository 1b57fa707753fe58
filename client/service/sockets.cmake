# Socket contract, TCP, UDP and Unix-domain sockets, the client providers and the network watch.
target_sources(
  tabulo_service
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/socket.cpp
          ${CMAKE_CURRENT_LIST_DIR}/socket_util.cpp
          ${CMAKE_CURRENT_LIST_DIR}/socketbase.cpp
          ${CMAKE_CURRENT_LIST_DIR}/streamsocket.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tcpsocket.cpp
          ${CMAKE_CURRENT_LIST_DIR}/udpsocket.cpp
          ${CMAKE_CURRENT_LIST_DIR}/udsocket.cpp
          ${CMAKE_CURRENT_LIST_DIR}/clientsockets.cpp
          ${CMAKE_CURRENT_LIST_DIR}/network_watch.cpp)
target_link_libraries(tabulo_service PUBLIC tabulo_netwatch)
