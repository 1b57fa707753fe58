# A media channel on a scripted network: its sockets' answers, the peer's packets and connections.
target_link_libraries(${fuzz_target} PRIVATE tabulo_media)
if(fuzz_target MATCHES "^fuzz_")
  target_compile_options(tabulo_media PRIVATE -fsanitize=fuzzer-no-link ${fuzz_sanitizers})
endif()
