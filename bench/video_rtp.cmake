# The video payload formats: our packetiser beside libavformat's RTP muxer, our reassembly beside copies.
find_package(PkgConfig REQUIRED)
pkg_check_modules(avformat REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
tabulo_bench(video_rtp SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_rtp_bench.cpp LIBS tabulo_video PkgConfig::avformat)
