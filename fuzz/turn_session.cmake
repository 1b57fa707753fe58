# The TURN client driven through its states by a scripted server.
target_link_libraries(${fuzz_target} PRIVATE tabulo_media)
if(fuzz_target MATCHES "^fuzz_")
  target_compile_options(tabulo_media PRIVATE -fsanitize=fuzzer-no-link ${fuzz_sanitizers})
endif()
