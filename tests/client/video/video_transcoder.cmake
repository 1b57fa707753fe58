# The core's transcoders: eight bridge slots, results and closes through event 12.
tabulo_test(video_transcoder_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_transcoder_test.cpp LIBS tabulo_video)
