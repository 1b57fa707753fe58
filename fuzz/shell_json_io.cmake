# The shell's JSON reader: the bridge library, over the core's reader.
target_link_libraries(${fuzz_target} PRIVATE tabulo_shell_bridge)
fuzz_instrument(tabulo_shell_bridge)
