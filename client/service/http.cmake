# HTTP message layer, URI parser and the websocket client.
target_sources(
  tabulo_service
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/httplib.cpp ${CMAKE_CURRENT_LIST_DIR}/uriparser.cpp
          ${CMAKE_CURRENT_LIST_DIR}/websocketframe.cpp ${CMAKE_CURRENT_LIST_DIR}/websocketclient.cpp)
# The HTTP client with its authentication (Basic, Digest, NTLM) and redirects.
target_sources(tabulo_service PRIVATE ${CMAKE_CURRENT_LIST_DIR}/http_client.cpp ${CMAKE_CURRENT_LIST_DIR}/http_digest.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/ntlm.cpp)
