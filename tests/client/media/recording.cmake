# Call recording uploaded to a recording server of the test's own, the file read back by tshark.
tabulo_test(media_recording_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_recording_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/tls_test_util.cpp
  LIBS tabulo_media)
target_compile_definitions(media_recording_test PRIVATE PUTSINK_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/putsink.py")
# Call recording through media sessions: a call between two of our sessions recorded to the test's
# recording server and read back by tshark; a refused upload reported as "Recording failed".
tabulo_test(media_channel_recording_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/channel_recording_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/tls_test_util.cpp
  LIBS tabulo_media)
target_compile_definitions(media_channel_recording_test PRIVATE PUTSINK_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/putsink.py")
