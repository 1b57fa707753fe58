# A person of the desktop's address books.
target_link_libraries(${fuzz_target} PRIVATE tabulo_contacts)
if(TABULO_FUZZ)
  target_compile_options(tabulo_contacts PRIVATE -fsanitize=fuzzer-no-link ${fuzz_sanitizers})
endif()
