# Screen buffer and sinks on a driven clock, the message readers, remote-control sessions and the
# sharing channel with its manager.
tabulo_test(appsharing_sharing_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_sink_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remote_control_session_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_sharing_io_test.cpp
  LIBS tabulo_appsharing)
# Two sharing channels on the ends of a real data channel in a network namespace.
tabulo_test(appsharing_sharing_call_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sharing_call_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/tls_test_util.cpp
  LIBS tabulo_appsharing tabulo_media tabulo_service PNG::PNG JPEG::JPEG)
target_compile_definitions(appsharing_sharing_call_test PRIVATE APPSHARING_TEST_BATCH=media)
# A shared window of Xvfb reaches the viewer peer (tests/peers/sharing_viewer.py) over a data
# channel of the test's that confirms late and loses messages, and reaches three of them through a
# conference relay of ours.
tabulo_test(appsharing_sharing_viewer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sharing_viewer_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/tls_test_util.cpp
  LIBS tabulo_appsharing PNG::PNG X11::X11)
target_compile_definitions(appsharing_sharing_viewer_test PRIVATE APPSHARING_TEST_BATCH=x11
                           SHARING_VIEWER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/sharing_viewer.py")
# The executor of remote input against Xvfb: pointer events through its worker's XTest connection
# and keys through the desktop shell's injection, read back by a window of the test's.
tabulo_test(appsharing_remote_control_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_control_test.cpp
  LIBS tabulo_appsharing tabulo_shell_desktop_services X11::X11)
target_compile_definitions(appsharing_remote_control_test PRIVATE APPSHARING_TEST_BATCH=x11)
# Clipboard and file transfers of a channel: chunking and limits, the queues with their repeats on a
# test clock, reassembly by index and by offset, chunks outside their transfer, file-data requests.
tabulo_test(appsharing_clipboard_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/clipboard_test.cpp LIBS tabulo_appsharing)
# The conference relay between our channels: a sharer's session kept and served to every other
# channel of the context, the viewers' answers back to the sharer, the repeats that give up.
tabulo_test(appsharing_conference_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/conference_test.cpp LIBS tabulo_appsharing)
