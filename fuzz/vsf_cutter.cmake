# The VSF bridge's document cutter and model.
target_link_libraries(${fuzz_target} PRIVATE VsfBridge)
if(TABULO_FUZZ)
  target_compile_options(VsfBridge PRIVATE -fsanitize=fuzzer-no-link ${fuzz_sanitizers})
endif()
