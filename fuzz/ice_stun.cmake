# The STUN readers of the ICE agent.
target_link_libraries(${fuzz_target} PRIVATE tabulo_media)
fuzz_instrument(tabulo_media)
