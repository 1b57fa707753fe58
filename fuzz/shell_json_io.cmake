# The shell's JSON reader: the bridge library, over the core's reader.
target_link_libraries(${fuzz_target} PRIVATE tabulo_shell_bridge)
if(TABULO_FUZZ)
  target_compile_options(tabulo_shell_bridge PRIVATE -fsanitize=fuzzer-no-link ${fuzz_sanitizers})
endif()
