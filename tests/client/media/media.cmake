# Media sessions on a test link in a namespace of their own: RTP between two sessions and a raw peer,
# DTMF events, the coder checks of Connect, the close; the RTP header reader.
tabulo_test(media_rtp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtp_media_test.cpp LIBS tabulo_media)
# The sessions' channels, ports, candidates, close and RFC 4571 framing; the receive path against a
# scripted Python peer; the coder tables and the audio endpoint's figures.
tabulo_test(media_session_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_session_test.cpp LIBS tabulo_media)
target_compile_definitions(media_session_test PRIVATE RTP_PEER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/rtp_peer.py")
# The channel's timer dispatch and receive supervision (loss check, lost window, no media) on the test clock.
tabulo_test(media_supervision_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_supervision_test.cpp LIBS tabulo_media)
# A session's TURN server named by a host name, in the resolver tests' namespace with dnsmasq: an ICE
# failure through an unserved address has the name's next lookups lead to its other address.
tabulo_test(media_turn_dns_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_turn_dns_test.cpp
            ${PROJECT_SOURCE_DIR}/tests/support/dns_testnet.cpp LIBS tabulo_media)
