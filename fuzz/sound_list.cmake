# The platform ringer's list texts.
target_link_libraries(${fuzz_target} PRIVATE tabulo_audio)
if(fuzz_target MATCHES "^fuzz_")
  target_compile_options(tabulo_audio PRIVATE -fsanitize=fuzzer-no-link ${fuzz_sanitizers})
endif()
