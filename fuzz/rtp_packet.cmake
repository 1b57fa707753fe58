# The RTP reader of the media sessions and the receive path of a connected media channel.
target_link_libraries(${fuzz_target} PRIVATE tabulo_media)
if(fuzz_target MATCHES "^fuzz_")
  target_compile_options(tabulo_media PRIVATE -fsanitize=fuzzer-no-link ${fuzz_sanitizers})
endif()
