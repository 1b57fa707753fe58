# The video device manager: devices, remembered choices, camera starts and restarts.
target_sources(tabulo_video PRIVATE ${CMAKE_CURRENT_LIST_DIR}/video_io.cpp ${CMAKE_CURRENT_LIST_DIR}/least_video_io.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/video_io_channel.cpp)
target_link_libraries(tabulo_video PUBLIC tabulo_audio tabulo_app tabulo_core)
