# Crops, rotations and packed converters against libyuv and ffmpeg's crops of its test pattern.
tabulo_test(video_pixels_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pixels_test.cpp LIBS tabulo_video yuv::yuv)
