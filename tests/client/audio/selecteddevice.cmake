# Remembered device choices: stored text both ways; further-user lists.
tabulo_test(audio_selected_device_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/selected_device_test.cpp LIBS tabulo_audio)
