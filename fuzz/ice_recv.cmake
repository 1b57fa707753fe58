# The ICE agent's receive path over its states.
target_link_libraries(${fuzz_target} PRIVATE tabulo_media)
fuzz_instrument(tabulo_media)
