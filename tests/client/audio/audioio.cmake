# The audio device manager over a scripted platform device and a real local storage.
tabulo_test(audio_io_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_io_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/spandsp_ref.cpp
            LIBS tabulo_audio PkgConfig::SPANDSP)
target_compile_definitions(audio_io_test PRIVATE QUALITY_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/quality.py")
# The tone generator over every plan tone.
tabulo_test(audio_tone_generator_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tone_generator_test.cpp LIBS tabulo_audio)
