# Platform audio: the scripted devices and the rate converter; the sound-server devices against a
# private server of their own (tests/support/pulse_daemon.h); the ringer's sound folders and lists.
tabulo_test(platform_audio_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/scripted_system_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse_system_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sound_files_test.cpp
  LIBS tabulo_platform_audio)
