# The stored device choices of the device managers.
target_link_libraries(${fuzz_target} PRIVATE tabulo_audio)
fuzz_instrument(tabulo_audio)
