# The silent audio manager's call channels: frame timing on the test clock, and through a least
# media session to another on the loopback.
tabulo_test(audio_silent_channel_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/silent_channel_test.cpp
            LIBS tabulo_audio tabulo_media PkgConfig::OPUS)
# Tones of the country plans and DTMF.
tabulo_test(audio_tones_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tones_test.cpp LIBS tabulo_audio)
# The platform audio device on the scripted audio system, hosting a headset provider of the test's.
tabulo_test(audio_ios_dsp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ios_dsp_test.cpp LIBS tabulo_audio tabulo_service)
tabulo_test(audio_ios_dsp_list_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ios_dsp_list_test.cpp LIBS tabulo_audio)
# The platform audio device on a private sound server (tests/support/pulse_daemon.h).
tabulo_test(audio_ios_dsp_pulse_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ios_dsp_pulse_test.cpp LIBS tabulo_audio)
