# The video RTP endpoint: payload formats sent, payloads watched, key-frame requests and pacing on a test clock.
tabulo_test(video_endpoint_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_endpoint_test.cpp LIBS tabulo_video)
