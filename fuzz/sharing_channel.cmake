# The sharing channel's receive paths (both coders, the phoneload viewer) and the screen buffer's
# tile records with a sink.
target_link_libraries(${fuzz_target} PRIVATE tabulo_appsharing)
if(fuzz_target MATCHES "^fuzz_")
  target_compile_options(tabulo_appsharing PRIVATE -fsanitize=fuzzer-no-link ${fuzz_sanitizers})
endif()
