# The browser call listener. Its headers carry the websocket library, which builds only as C++17.
tabulo_test(browsercalllistener_rest_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rest_tree_test.cpp ${CMAKE_CURRENT_LIST_DIR}/rest_handler_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/rest_requests_test.cpp
  LIBS BrowserCallListener)
set_target_properties(browsercalllistener_rest_test PROPERTIES CXX_STANDARD 17)
target_include_directories(browsercalllistener_rest_test PRIVATE ${PROJECT_SOURCE_DIR})

# The eight fixed ports: one such test at a time, never beside a service test.
tabulo_test(browsercalllistener_manager_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wbcc_manager_test.cpp
  LIBS BrowserCallListener OpenSSL::SSL
  RESOURCE_LOCK port_41090)
set_target_properties(browsercalllistener_manager_test PROPERTIES CXX_STANDARD 17)
target_include_directories(browsercalllistener_manager_test PRIVATE ${PROJECT_SOURCE_DIR})

# The router on the fixed ports, over the device library's executor.
tabulo_test(browsercalllistener_router_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rest_router_test.cpp
  LIBS BrowserCallListener KoltCallControlSdk
  RESOURCE_LOCK port_41090)
set_target_properties(browsercalllistener_router_test PROPERTIES CXX_STANDARD 17)
target_include_directories(browsercalllistener_router_test PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(browsercalllistener_router_test
  PRIVATE REST_SOFTPHONE_PY="${CMAKE_CURRENT_LIST_DIR}/rest_softphone.py")
target_compile_definitions(browsercalllistener_router_test
  PRIVATE PAGE_SERVER_PY="${CMAKE_CURRENT_LIST_DIR}/page_server.py")

tabulo_test(browsercalllistener_ws_message_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_socket_message_test.cpp
  LIBS BrowserCallListener)
set_target_properties(browsercalllistener_ws_message_test PROPERTIES CXX_STANDARD 17)
target_include_directories(browsercalllistener_ws_message_test PRIVATE ${PROJECT_SOURCE_DIR})

tabulo_test(browsercalllistener_ws_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_socket_listener_test.cpp
  LIBS BrowserCallListener OpenSSL::SSL
  RESOURCE_LOCK port_41090)
set_target_properties(browsercalllistener_ws_test PROPERTIES CXX_STANDARD 17)
target_include_directories(browsercalllistener_ws_test PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(browsercalllistener_ws_test
  PRIVATE PAGE_SERVER_PY="${CMAKE_CURRENT_LIST_DIR}/page_server.py")

# The plain servers' closing socket, on a server of its own on a free port.
tabulo_test(browsercalllistener_lingering_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lingering_socket_test.cpp
  LIBS BrowserCallListener)
set_target_properties(browsercalllistener_lingering_test PROPERTIES CXX_STANDARD 17)
target_include_directories(browsercalllistener_lingering_test PRIVATE ${PROJECT_SOURCE_DIR})

# Hostile local peers: slow and idle REST connections and a websocket softphone that never reads, on the
# fixed ports in a network namespace of its own; the REST server's guard alone on a free port.
tabulo_test(browsercalllistener_load_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/listener_load_test.cpp
  LIBS BrowserCallListener OpenSSL::SSL)
set_target_properties(browsercalllistener_load_test PROPERTIES CXX_STANDARD 17)
target_include_directories(browsercalllistener_load_test PRIVATE ${PROJECT_SOURCE_DIR})
