# The UC-One bridge's notification record.
target_link_libraries(${fuzz_target} PRIVATE UcOneBridge)
if(TABULO_FUZZ)
  target_compile_options(UcOneBridge PRIVATE -fsanitize=fuzzer-no-link ${fuzz_sanitizers})
endif()
