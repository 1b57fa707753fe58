# Camera capture: device lists from a UVC camera's answers, the synthetic cameras of the tests.
tabulo_test(capture_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/v4l2_test.cpp ${CMAKE_CURRENT_LIST_DIR}/synthetic_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_watch_test.cpp
  LIBS tabulo_capture)
