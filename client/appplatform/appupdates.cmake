# Update distribution to app websocket sessions.
target_sources(tabulo_appplatform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/app_updates.cpp)
