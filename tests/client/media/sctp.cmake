# The data channel's association against a peer the test writes packet by packet.
tabulo_test(media_sctp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sctp_rtc_test.cpp LIBS tabulo_media)
# The same against usrsctp linked into the test, over memory: both roles, messages, loss both ways.
tabulo_test(media_sctp_usrsctp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sctp_usrsctp_test.cpp
            LIBS tabulo_media PkgConfig::USRSCTP)
# Our application-sharing session's data channel against the browser's RTCDataChannel, with
# either side starting the association, messages of 1 byte to 64 KB both ways (ours paced by
# acknowledgements, a lost one skipped as the association does).
tabulo_test(media_sctp_browser_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sctp_browser_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/tls_test_util.cpp
  LIBS tabulo_media)
target_compile_definitions(media_sctp_browser_test
                           PRIVATE WEBRTC_PEER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/webrtcpeer.py")
