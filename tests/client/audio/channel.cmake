# The audio channel against the coder libraries called directly, ffmpeg's G.729 decoder and zero
# fill; speech made by espeak-ng and sox at test time.
tabulo_test(audio_channel_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_channel_test.cpp
            LIBS tabulo_audio PkgConfig::OPUS PkgConfig::BCG729)
target_compile_definitions(audio_channel_test PRIVATE QUALITY_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/quality.py")
