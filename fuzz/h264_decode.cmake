# The shell's transcoding session over the platform's H.264 decoder.
target_link_libraries(${fuzz_target} PRIVATE tabulo_shell)
fuzz_instrument(tabulo_shell)
fuzz_instrument(tabulo_videotoolbox)
