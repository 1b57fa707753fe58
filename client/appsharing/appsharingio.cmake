# The least application-sharing device manager and its echoing channel.
target_sources(tabulo_appsharing PRIVATE ${CMAKE_CURRENT_LIST_DIR}/app_sharing_io.cpp)
target_link_libraries(tabulo_appsharing PUBLIC tabulo_audio tabulo_media tabulo_core)
