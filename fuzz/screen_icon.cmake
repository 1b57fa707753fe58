# The X screen stand-in's choice and scaling of window icons.
target_link_libraries(${fuzz_target} PRIVATE tabulo_screen)
if(fuzz_target MATCHES "^fuzz_")
  target_compile_options(tabulo_screen PRIVATE -fsanitize=fuzzer-no-link ${fuzz_sanitizers})
endif()
