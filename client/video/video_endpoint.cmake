# The video RTP endpoint of the media channels: VP8, VP9, H.264 and AV1 payloads out, watched payloads in.
target_sources(tabulo_video PRIVATE ${CMAKE_CURRENT_LIST_DIR}/video_endpoint.cpp)
target_link_libraries(tabulo_video PUBLIC tabulo_media tabulo_core)
