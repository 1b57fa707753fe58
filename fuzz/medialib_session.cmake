# The media websocket sessions of the "/medialib" service, with scripted media sessions.
target_link_libraries(${fuzz_target} PRIVATE tabulo_medialib tabulo_signaling)
if(fuzz_target MATCHES "^fuzz_")
  target_compile_options(tabulo_medialib PRIVATE -fsanitize=fuzzer-no-link ${fuzz_sanitizers})
endif()
