# The audio channel's G.711 and G.722 decoding, loss concealment and resampling.
target_link_libraries(${fuzz_target} PRIVATE tabulo_audio)
fuzz_instrument(tabulo_audio)
