# The TURN client of a channel's components: allocation, refresh, channel bindings, ChannelData.
target_sources(tabulo_media PRIVATE ${CMAKE_CURRENT_LIST_DIR}/turn.cpp)
