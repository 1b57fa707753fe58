# The Mitel engine's wire: the generated stubs, libthrift and the shared-memory record reader.
target_link_libraries(${fuzz_target} PRIVATE TelepoBridge)
if(TABULO_FUZZ)
  target_compile_options(TelepoBridge PRIVATE -fsanitize=fuzzer-no-link)
endif()
