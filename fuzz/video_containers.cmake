# The web player's MP4 and WebM stream containers.
target_link_libraries(${fuzz_target} PRIVATE tabulo_video)
fuzz_instrument(tabulo_video)
