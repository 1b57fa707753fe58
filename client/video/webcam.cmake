# The core's view of the cameras: the provider, its cameras and the entry functions of the shell's
# camera events; the render-stream seam.
target_sources(tabulo_video PRIVATE ${CMAKE_CURRENT_LIST_DIR}/webcam_provider.cpp)
target_link_libraries(tabulo_video PUBLIC tabulo_app tabulo_core)
