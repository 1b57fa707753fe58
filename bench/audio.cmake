# The audio channel: its jitter buffer beside speexdsp's, Opus and G.729 through two channels beside
# the bare coder libraries.
tabulo_bench(audio_channel SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_channel_bench.cpp
             LIBS tabulo_audio PkgConfig::OPUS PkgConfig::BCG729 PkgConfig::SPEEXDSP)
