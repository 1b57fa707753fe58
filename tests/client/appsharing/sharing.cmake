# Screen buffer and sinks on a driven clock, the message readers, remote-control sessions and the
# sharing channel with its manager.
tabulo_test(appsharing_sharing_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_sink_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remote_control_session_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_sharing_io_test.cpp
  LIBS tabulo_appsharing)
