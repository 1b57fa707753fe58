# The Avaya client's messages: both JSON readers of the Equinox bridge.
target_link_libraries(${fuzz_target} PRIVATE EquinoxBridge)
if(TABULO_FUZZ)
  target_compile_options(EquinoxBridge PRIVATE -fsanitize=fuzzer-no-link ${fuzz_sanitizers})
endif()
