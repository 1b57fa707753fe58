# The TURN client of a channel's components: allocation, refresh, channel bindings, ChannelData;
# its servers' text and the TCP path to a server, directly or through an HTTP proxy's tunnel; the
# channel's TURN side with its two clients and the alternate server, and the channel's use of it.
target_sources(tabulo_media PRIVATE ${CMAKE_CURRENT_LIST_DIR}/turn.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/turn_tcp.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/channel_turn.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/media_channel_turn.cpp)
