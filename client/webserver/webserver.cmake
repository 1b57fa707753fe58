# The local webserver: listeners, the path tree, HTTP connections, method handlers and the plug-in
# message protocol.
target_sources(
  tabulo_webserver
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/webserver.cpp
          ${CMAKE_CURRENT_LIST_DIR}/webserver_message.cpp
          ${CMAKE_CURRENT_LIST_DIR}/http_digest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/set_certificate_handler.cpp
          ${CMAKE_CURRENT_LIST_DIR}/http_connection.cpp
          ${CMAKE_CURRENT_LIST_DIR}/connection_bounds.cpp
          ${CMAKE_CURRENT_LIST_DIR}/http_datasource.cpp
          ${CMAKE_CURRENT_LIST_DIR}/http_data_consumer.cpp
          ${CMAKE_CURRENT_LIST_DIR}/webserver_method_handler.cpp
          ${CMAKE_CURRENT_LIST_DIR}/webserver_get_handler.cpp
          ${CMAKE_CURRENT_LIST_DIR}/webserver_post_handler.cpp
          ${CMAKE_CURRENT_LIST_DIR}/webserver_webdav_handler.cpp
          ${CMAKE_CURRENT_LIST_DIR}/webserver_options_handler.cpp
          ${CMAKE_CURRENT_LIST_DIR}/webserver_passthrough_handler.cpp
          ${CMAKE_CURRENT_LIST_DIR}/webserver_websocket_handler.cpp)
