# The X server's displays, windows, their pictures, cursor, pointer and icons, against Xvfb and
# windows the tests draw; icon choice and scaling; the pointer's idle time on a test clock.
tabulo_test(screen_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_screen_test.cpp ${CMAKE_CURRENT_LIST_DIR}/window_icon_test.cpp
  LIBS tabulo_screen X11::X11 X11::Xrandr PNG::PNG JPEG::JPEG)
