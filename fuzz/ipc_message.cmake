# The IPC bridge's payload reader (cipher and JSON messages).
target_link_libraries(${fuzz_target} PRIVATE IpcBridge)
if(TABULO_FUZZ)
  target_compile_options(IpcBridge PRIVATE -fsanitize=fuzzer-no-link ${fuzz_sanitizers})
endif()
