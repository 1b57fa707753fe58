# The TURN TCP path's reader: a proxy's answer, then frames.
target_link_libraries(${fuzz_target} PRIVATE tabulo_media)
fuzz_instrument(tabulo_media)
