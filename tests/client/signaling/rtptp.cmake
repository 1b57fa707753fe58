# Remote call control's announcement download against Python's http.server.
tabulo_test(signaling_rcc_http_client_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rcc_http_client_test.cpp
            ${PROJECT_SOURCE_DIR}/tests/support/tls_test_util.cpp LIBS tabulo_signaling)
target_compile_definitions(
  signaling_rcc_http_client_test
  PRIVATE TEST_PBX_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py"
          ANNOUNCEMENT_SERVER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/announcement_server.py")
# The RTP test points against the test PBX's "xparent" peer, over the least media and through the
# web interface's session.
tabulo_test(signaling_rtptp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtptp_test.cpp LIBS tabulo_signaling)
target_compile_definitions(
  signaling_rtptp_test PRIVATE TEST_PBX_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py"
                               UI_CLIENT_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/ui_client.py")
