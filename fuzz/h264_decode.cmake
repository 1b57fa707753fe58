# The shell's transcoding session over the platform's H.264 decoder.
target_link_libraries(${fuzz_target} PRIVATE tabulo_shell)
if(TABULO_FUZZ)
  target_compile_options(tabulo_shell PRIVATE -fsanitize=fuzzer-no-link ${fuzz_sanitizers})
  target_compile_options(tabulo_videotoolbox PRIVATE -fsanitize=fuzzer-no-link ${fuzz_sanitizers})
endif()
