# The conference relay between three sharing channels of one context.
target_link_libraries(${fuzz_target} PRIVATE tabulo_appsharing)
if(fuzz_target MATCHES "^fuzz_")
  target_compile_options(tabulo_appsharing PRIVATE -fsanitize=fuzzer-no-link ${fuzz_sanitizers})
endif()
