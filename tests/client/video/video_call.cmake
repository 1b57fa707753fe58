# The local video session, the video channels and their routing with the shell's coders in
# process, and a call carrying the camera between two media sessions on a test link.
tabulo_test(video_call_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_call_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/tls_test_util.cpp
  LIBS tabulo_video tabulo_shell tabulo_media)
