# The web player's MP4 and WebM stream containers.
target_link_libraries(${fuzz_target} PRIVATE tabulo_video)
if(fuzz_target MATCHES "^fuzz_")
  target_compile_options(tabulo_video PRIVATE -fsanitize=fuzzer-no-link ${fuzz_sanitizers})
endif()
