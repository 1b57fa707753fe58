# DTLS of a media component: two of ours, ours against openssl s_server and s_client through a
# relay that drops and repeats datagrams, the record cut and alerts on a TLS layer of the test's own.
tabulo_test(media_dtls_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dtls_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/tls_test_util.cpp
  LIBS tabulo_media)
# The channel's DTLS-SRTP: two sessions of ours through a relay of the test's that sees only SRTP,
# ResetSrtpSessions and a new handshake, forged packets, a wrong fingerprint, one side unsigned.
tabulo_test(media_channel_dtls_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_channel_dtls_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/tls_test_util.cpp
  LIBS tabulo_media)
# A browser and a session of ours: DTLS between the browser and our channel, SRTP both ways (a
# stand-in of the test's answers the browser's connectivity checks).
tabulo_test(media_dtls_browser_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dtls_browser_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/tls_test_util.cpp
  LIBS tabulo_media)
target_compile_definitions(media_dtls_browser_test
                           PRIVATE WEBRTC_PEER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/webrtcpeer.py")
