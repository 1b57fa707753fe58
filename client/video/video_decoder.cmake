# The decoders of received video: frames rebuilt from H.264, VP8 and VP9 payloads for the transcoders.
target_sources(tabulo_video PRIVATE ${CMAKE_CURRENT_LIST_DIR}/video_decoder.cpp)
