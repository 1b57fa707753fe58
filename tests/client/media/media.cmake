# The least media service and the silent audio device manager.
tabulo_test(media_local_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_media_test.cpp LIBS tabulo_media tabulo_audio)
# Plain RTP between least media sessions on the loopback, DTMF events, the RTP header reader.
tabulo_test(media_rtp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtp_media_test.cpp LIBS tabulo_media)
