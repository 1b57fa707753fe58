# The image buffer against Xvfb and windows the tests draw: listing and refresh, captures rebuilt
# from the coded tiles, the pointer on a test clock, fitting, video frames, clean and close.
tabulo_test(appsharing_image_buffer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_buffer_test.cpp
  LIBS tabulo_appsharing PNG::PNG JPEG::JPEG X11::X11 yuv::yuv)
# Xlib's macros (None, Status) must not meet the media headers in a unity batch.
target_compile_definitions(appsharing_image_buffer_test PRIVATE APPSHARING_TEST_BATCH=x11)
