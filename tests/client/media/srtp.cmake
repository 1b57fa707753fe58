# SRTP and SRTCP against libsrtp2: equal bytes, each unprotecting the other, replays and rollover.
tabulo_test(media_srtp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/srtp_session_test.cpp LIBS tabulo_media PkgConfig::LIBSRTP2)
