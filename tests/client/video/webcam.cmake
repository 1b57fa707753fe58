# The core's camera provider: events of the shell as cameras and callbacks, messages to the shell.
tabulo_test(video_webcam_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/webcam_provider_test.cpp LIBS tabulo_video)
# The video device manager over real local storage, restarts on a test clock.
tabulo_test(video_io_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_io_test.cpp LIBS tabulo_video)
# The running program's two synthetic cameras through the web UI's "/video" websocket: listed, the
# choice kept across a restart, a lost camera's older choice selected.
add_test(NAME Tabulo.Cameras COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tabulo_cameras_test.py
                                     $<TARGET_FILE:tabulo>)
set_tests_properties(Tabulo.Cameras PROPERTIES TIMEOUT 180)
