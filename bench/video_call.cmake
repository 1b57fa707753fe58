# A call's picture composition: the channel's mix of the camera beside another party per frame,
# beside libyuv copying both pictures into one buffer; a call's camera stream (the session's VP8
# encoder, the channel, the endpoint, RTP over UDP) beside ffmpeg's libvpx into RTP, CPU per second.
tabulo_bench(video_call SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_call_bench.cpp
             LIBS tabulo_video tabulo_shell tabulo_media yuv::yuv)
