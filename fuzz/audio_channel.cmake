# The audio channel with its jitter buffer and coders.
target_link_libraries(${fuzz_target} PRIVATE tabulo_audio)
fuzz_instrument(tabulo_audio)
