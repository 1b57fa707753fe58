# The agent's readers of outside input: the UI websocket's replies and the exit-code FIFO's text.
target_link_libraries(${fuzz_target} PRIVATE AgentParts)
if(TABULO_FUZZ)
  target_compile_options(AgentParts PRIVATE -fsanitize=fuzzer-no-link ${fuzz_sanitizers})
endif()
