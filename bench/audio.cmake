# The audio DSP per 20 ms frame beside its anchors: resampling beside speexdsp (quality 3) and
# libsamplerate (sinc fastest), G.722 and G.711 and the concealer beside spandsp, the capture gain
# beside speexdsp's preprocessor AGC.
tabulo_bench(audio_dsp SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_dsp_bench.cpp
             ${PROJECT_SOURCE_DIR}/tests/support/spandsp_ref.cpp
             LIBS tabulo_audio PkgConfig::SPANDSP PkgConfig::SPEEXDSP PkgConfig::SAMPLERATE)
# The audio channel: its jitter buffer beside speexdsp's, Opus and G.729 through two channels beside
# the bare coder libraries.
tabulo_bench(audio_channel SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_channel_bench.cpp
             LIBS tabulo_audio PkgConfig::OPUS PkgConfig::BCG729 PkgConfig::SPEEXDSP)
# The audio device manager's frame step beside a plain mixing loop; tones and a DTMF digit beside
# spandsp's generators.
tabulo_bench(audio_frame SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_frame_bench.cpp
             ${PROJECT_SOURCE_DIR}/tests/support/spandsp_ref.cpp LIBS tabulo_audio PkgConfig::SPANDSP)
# The platform audio device: its 20 ms tick at 48 kHz beside speexdsp converting the same samples
# alone; the delay speech gains through it beside the sound server's module-loopback (a private
# server, as in the tests).
tabulo_bench(ios_dsp SOURCES ${CMAKE_CURRENT_LIST_DIR}/ios_dsp_bench.cpp LIBS tabulo_audio PkgConfig::SPEEXDSP)
