# A window of Xvfb shown as video through the video manager and the shell's VP8 coder, decoded by
# ffmpeg.
tabulo_test(appsharing_video_applications_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_applications_test.cpp
  LIBS tabulo_appsharing tabulo_video tabulo_shell X11::X11)
# Xlib's macros (None, Status) must not meet the media headers in a unity batch.
target_compile_definitions(appsharing_video_applications_test PRIVATE APPSHARING_TEST_BATCH=x11)
