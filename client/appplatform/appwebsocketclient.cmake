# The outgoing app websocket with the challenge login and its reconnection.
target_sources(tabulo_appplatform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/app_websocket_client.cpp)
target_link_libraries(tabulo_appplatform PUBLIC tabulo_service)
