# The UI bridge: its headers carry the websocket library, which builds only as C++17.
tabulo_test(uibridge_connection_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge_connection_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/bridge_settings_test.cpp
  LIBS UiBridge
  RESOURCE_LOCK port_41090)
set_target_properties(uibridge_connection_test PROPERTIES CXX_STANDARD 17)
target_include_directories(uibridge_connection_test PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(uibridge_connection_test PRIVATE WSS_PEER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/support/wss_peer.py")

tabulo_test(uibridge_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_message_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/native_ui_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ui_bridge_factory_test.cpp
  LIBS UiBridge)
set_target_properties(uibridge_unit_test PROPERTIES CXX_STANDARD 17)
target_include_directories(uibridge_unit_test PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(uibridge_unit_test PRIVATE WSS_PEER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/support/wss_peer.py")

# Servers of their own on free ports.
tabulo_test(uibridge_server_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/websocket_server_test.cpp
  LIBS UiBridge)
set_target_properties(uibridge_server_test PROPERTIES CXX_STANDARD 17)
target_include_directories(uibridge_server_test PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(uibridge_server_test PRIVATE WSS_PEER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/support/wss_peer.py")
