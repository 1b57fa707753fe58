# Our video payload formats against ffmpeg's RTP muxer and demuxer, in a network namespace.
tabulo_test(video_rtp_ffmpeg_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_rtp_ffmpeg_test.cpp LIBS tabulo_video)
