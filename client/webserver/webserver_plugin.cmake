# The plug-in side: the plug-in and its provider, the request handlers of every kind, and the
# answers from the embedded web files.
target_sources(
  tabulo_webserver
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/webserver_plugin.cpp ${CMAKE_CURRENT_LIST_DIR}/webserver_plugin_wire.cpp
          ${CMAKE_CURRENT_LIST_DIR}/webserver_message_handler.cpp ${CMAKE_CURRENT_LIST_DIR}/webserver_handlers.cpp
          ${CMAKE_CURRENT_LIST_DIR}/webserver_static_file.cpp ${CMAKE_CURRENT_LIST_DIR}/webserver_redirect.cpp
          ${CMAKE_CURRENT_LIST_DIR}/webserver_set_certificate.cpp
          ${CMAKE_CURRENT_LIST_DIR}/webserver_websocket.cpp
          ${CMAKE_CURRENT_LIST_DIR}/webserver_plugin_auth.cpp
          ${CMAKE_CURRENT_LIST_DIR}/webserver_plugin_digest.cpp)
