# The web player's stream containers: our MP4 and WebM beside libavformat's fragmented mp4 and live webm muxers.
find_package(PkgConfig REQUIRED)
pkg_check_modules(avformat REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
tabulo_bench(video_containers SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_containers_bench.cpp LIBS tabulo_video
             PkgConfig::avformat)
