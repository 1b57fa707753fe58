# The image buffer: listing of displays and windows, captures on worker threads (X server through
# platform/screen), fitting, the pointer, and the hand-over of coded tiles or video frames.
target_sources(tabulo_appsharing PRIVATE ${CMAKE_CURRENT_LIST_DIR}/image_buffer.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/capture_task.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/screen_names.cpp)
target_link_libraries(tabulo_appsharing PUBLIC tabulo_screen PRIVATE yuv::yuv)
