# The platform ringer: its device, the ringtones of a folder, ringing and tones traced.
tabulo_test(platform_ringer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ringer_test.cpp LIBS tabulo_ringer_platform)
