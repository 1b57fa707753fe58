# The core's side of the shell's coders: transcoders in eight bridge slots, their results (event 12).
target_sources(tabulo_video PRIVATE ${CMAKE_CURRENT_LIST_DIR}/video_transcoder.cpp)
target_link_libraries(tabulo_video PUBLIC tabulo_app tabulo_core)
