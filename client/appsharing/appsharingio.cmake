# The device manager of the media service's sharing websockets and the sharing channel of each
# data channel of a call.
target_sources(tabulo_appsharing PRIVATE ${CMAKE_CURRENT_LIST_DIR}/app_sharing_io.cpp)
target_link_libraries(tabulo_appsharing PUBLIC tabulo_audio tabulo_media tabulo_core)
