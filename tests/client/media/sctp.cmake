# The data channel's association against a peer the test writes packet by packet.
tabulo_test(media_sctp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sctp_rtc_test.cpp LIBS tabulo_media)
# The same against usrsctp linked into the test, over memory: both roles, messages, loss both ways.
tabulo_test(media_sctp_usrsctp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sctp_usrsctp_test.cpp
            LIBS tabulo_media PkgConfig::USRSCTP)
