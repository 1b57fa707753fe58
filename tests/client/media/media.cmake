# Media sessions on a test link in a namespace of their own: RTP between two sessions and a raw peer,
# DTMF events, the coder checks of Connect, the close; the RTP header reader.
tabulo_test(media_rtp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtp_media_test.cpp LIBS tabulo_media)
