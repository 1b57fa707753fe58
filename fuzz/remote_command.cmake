# The remote-input executor: its JSON commands, key table and hold-back, with a worker and no X server.
target_link_libraries(${fuzz_target} PRIVATE tabulo_appsharing)
if(fuzz_target MATCHES "^fuzz_")
  target_compile_options(tabulo_appsharing PRIVATE -fsanitize=fuzzer-no-link ${fuzz_sanitizers})
endif()
