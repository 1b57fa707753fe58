# The STUN messages of the ICE agent.
tabulo_test(media_ice_stun_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ice_stun_test.cpp LIBS tabulo_media)
# The browser peer of the media tests (tests/peers/webrtcpeer.py) in a namespace of its own.
tabulo_test(media_webrtc_peer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/webrtc_peer_test.cpp LIBS tabulo_core)
target_compile_definitions(media_webrtc_peer_test
                           PRIVATE WEBRTC_PEER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/webrtcpeer.py")
# Our STUN server request at coturn in a second namespace, behind the test namespace's NAT.
tabulo_test(media_stun_server_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/stun_server_test.cpp LIBS tabulo_media)
# The connectivity checks apart from sockets: order, pairing, pacing on the test clock, nomination.
tabulo_test(media_ice_check_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ice_check_test.cpp LIBS tabulo_media)
# Our STUN messages and check list against the browser's ICE agent, in both roles.
tabulo_test(media_ice_browser_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ice_browser_test.cpp LIBS tabulo_media)
target_compile_definitions(media_ice_browser_test
                           PRIVATE WEBRTC_PEER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/webrtcpeer.py")
# The TURN client against coturn in a namespace of its own (UDP, TCP), on the test clock, and against a
# scripted server of ours for stale nonces; its framing.
tabulo_test(media_turn_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/turn_test.cpp LIBS tabulo_media)
target_compile_definitions(media_turn_test PRIVATE TURN_PEER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/turn_peer.py")
# The channel's TURN side (both components, the alternate server, TCP) against coturn.
tabulo_test(media_channel_turn_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/channel_turn_test.cpp LIBS tabulo_media)
# Two of our sessions with relayed candidates only, through coturn over UDP and TCP: checks, DTLS and
# voice both ways through the relay; a wrong password as the reason of "IceFailed".
tabulo_test(media_relay_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_channel_turn_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/tls_test_util.cpp
  LIBS tabulo_media)
# A browser and our session with its relayed candidate only, the browser on its host addresses or
# relaying too, either side offering: the pair through our relay, DTLS and audio both ways.
tabulo_test(media_relay_browser_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_channel_turn_browser_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/tls_test_util.cpp
  LIBS tabulo_media)
target_compile_definitions(media_relay_browser_test
                           PRIVATE WEBRTC_PEER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/webrtcpeer.py")
# The ICE agent of our channels between two of our sessions and against a raw checking peer.
tabulo_test(media_ice_agent_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ice_agent_test.cpp LIBS tabulo_media)
# Server-reflexive gathering of our sessions at coturn, behind the test namespace's NAT and without.
tabulo_test(media_ice_gathering_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ice_gathering_test.cpp LIBS tabulo_media)
# A session of ours against the browser's peer connection through the tests' SDP converter.
tabulo_test(media_ice_channel_browser_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ice_channel_browser_test.cpp
            LIBS tabulo_media)
target_compile_definitions(media_ice_channel_browser_test
                           PRIVATE WEBRTC_PEER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/webrtcpeer.py")
