# The local video session, the video channels and their routing with the shell's coders in
# process, a call carrying the camera between two media sessions on a test link, and a video call
# with the browser both ways.
tabulo_test(video_call_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_call_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/tls_test_util.cpp
  LIBS tabulo_video tabulo_shell tabulo_media
  PROCESSORS 4 PROCESSOR_SUITES VideoBrowserCallTest VideoBrowserPagesTest)
target_compile_definitions(video_call_test PRIVATE WEBRTC_PEER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/webrtcpeer.py")
