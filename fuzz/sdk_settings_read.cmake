# The service's settings readers (nesting checks, XML and JSON loading).
target_link_libraries(${fuzz_target} PRIVATE OrchestratorSettings)
if(TABULO_FUZZ)
  target_compile_options(OrchestratorSettings PRIVATE -fsanitize=fuzzer-no-link ${fuzz_sanitizers})
endif()
