# HTTP message layer, URI parser and the websocket client.
target_sources(
  tabulo_service
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/httplib.cpp ${CMAKE_CURRENT_LIST_DIR}/uriparser.cpp
          ${CMAKE_CURRENT_LIST_DIR}/websocketframe.cpp ${CMAKE_CURRENT_LIST_DIR}/websocketclient.cpp)
