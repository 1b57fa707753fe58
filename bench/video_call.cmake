# A call's picture composition: the channel's mix of the camera beside another party per frame,
# beside libyuv copying both pictures into one buffer.
tabulo_bench(video_call SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_call_bench.cpp LIBS tabulo_video yuv::yuv)
