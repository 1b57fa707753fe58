# The data channel's association against a peer the test writes packet by packet.
tabulo_test(media_sctp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sctp_rtc_test.cpp LIBS tabulo_media)
