tabulo_bench(video_pixels SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_pixels_bench.cpp LIBS tabulo_video yuv::yuv)
