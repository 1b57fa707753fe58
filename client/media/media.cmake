# The media service: its provider makes media sessions, which carry RTP and RTCP over a channel per
# local address, encrypted with DTLS-SRTP when both sides sign.
target_sources(tabulo_media PRIVATE ${CMAKE_CURRENT_LIST_DIR}/media_session.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/media_channel.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/media_channel_dtls.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/media_channel_sctp.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/media_supervision.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/audio_endpoint.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/media_tables.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/app_client_media.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/rtp_packet.cpp)
