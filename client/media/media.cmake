# The least media service: its provider binds a port, describes it as host candidates and carries
# plain RTP.
target_sources(tabulo_media PRIVATE ${CMAKE_CURRENT_LIST_DIR}/local_media.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/app_client_media.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/rtp_packet.cpp)
