# The shell's video coders per frame beside bare libvpx, memcmp, x264 and libavcodec.
tabulo_bench(video_coding SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_coding_bench.cpp
             LIBS tabulo_shell PkgConfig::VPX PkgConfig::X264 PkgConfig::AVCODEC)
