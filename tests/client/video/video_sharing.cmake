# Applications shown as video: the video manager with a source of the test's, a test clock and the
# shell's VP8 coder in process.
tabulo_test(video_sharing_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_sharing_test.cpp
  LIBS tabulo_video tabulo_shell)
