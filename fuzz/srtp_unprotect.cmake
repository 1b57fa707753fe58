# The SRTP and SRTCP receiving sessions.
target_link_libraries(${fuzz_target} PRIVATE tabulo_media)
fuzz_instrument(tabulo_media)
