# The device simulator's command runner, with the Zoom bridge's verb registered.
target_link_libraries(${fuzz_target} PRIVATE KoltCallControlSdk ZoomBridge)
if(TABULO_FUZZ)
  target_compile_options(KoltCallControlSdk PRIVATE -fsanitize=fuzzer-no-link ${fuzz_sanitizers})
endif()
