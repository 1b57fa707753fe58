# The agent's readers of outside input: the UI websocket's replies and the exit-code FIFO's text.
target_link_libraries(${fuzz_target} PRIVATE AgentParts)
fuzz_instrument(AgentParts)
