# The app websocket clients of call signaling and the provider that lists them.
target_sources(tabulo_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/signaling_appwebsocket_client.cpp)
target_link_libraries(tabulo_app PUBLIC tabulo_appplatform)
