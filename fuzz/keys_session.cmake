# The key pad's websocket input into a keys session of a signaling object with two calls.
target_link_libraries(${fuzz_target} PRIVATE tabulo_signaling)
if(fuzz_target MATCHES "^fuzz_")
  # coverage of the signaling code as well
  target_compile_options(tabulo_signaling PRIVATE -fsanitize=fuzzer-no-link ${fuzz_sanitizers})
endif()
