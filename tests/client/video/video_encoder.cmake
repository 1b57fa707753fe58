# The encoders' key-frame limiter, quality ramp, quantiser bounds and rate check, on a test clock.
tabulo_test(video_encoder_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_encoder_test.cpp LIBS tabulo_video)
