# The service, its sessions and their connections.
target_sources(
  tabulo_medialib PRIVATE ${CMAKE_CURRENT_LIST_DIR}/app_client_media_service.cpp
                          ${CMAKE_CURRENT_LIST_DIR}/app_client_media_session.cpp ${CMAKE_CURRENT_LIST_DIR}/media_connection.cpp
                          ${CMAKE_CURRENT_LIST_DIR}/channel_bounds.cpp)
