# The DTLS endpoint of a media component on the real TLS layer.
target_link_libraries(${fuzz_target} PRIVATE tabulo_media)
fuzz_instrument(tabulo_media)
