# The store's software list of the update service.
target_link_libraries(${fuzz_target} PRIVATE tabulo_app)
if(TABULO_FUZZ)
  target_compile_options(tabulo_app PRIVATE -fsanitize=fuzzer-no-link ${fuzz_sanitizers})
endif()
