# The VSF client provider's receive path.
target_link_libraries(${fuzz_target} PRIVATE tabulo_headsets)
if(fuzz_target MATCHES "^fuzz_")
  target_compile_options(tabulo_headsets PRIVATE -fsanitize=fuzzer-no-link ${fuzz_sanitizers})
endif()
