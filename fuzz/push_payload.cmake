# Push messages: the shell's reader and decryption.
target_link_libraries(${fuzz_target} PRIVATE tabulo_shell_notify)
