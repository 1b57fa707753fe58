# App websocket sessions and the JSON APIs attached to them.
target_sources(tabulo_appplatform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/app_websocket.cpp)
