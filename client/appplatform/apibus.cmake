# The API bus: the native client with its providers and consumers, and the relay.
target_sources(tabulo_appplatform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/api_websocket_client.cpp
                                          ${CMAKE_CURRENT_LIST_DIR}/api_relay.cpp)
