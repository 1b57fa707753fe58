# The RTP reader of the media sessions and the receive path of a connected media channel.
target_link_libraries(${fuzz_target} PRIVATE tabulo_media)
fuzz_instrument(tabulo_media)
