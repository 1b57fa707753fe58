# The platform ringer's list texts.
target_link_libraries(${fuzz_target} PRIVATE tabulo_audio)
fuzz_instrument(tabulo_audio)
