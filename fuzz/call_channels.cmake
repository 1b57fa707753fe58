# The media part of call messages into a call's media side.
target_link_libraries(${fuzz_target} PRIVATE tabulo_signaling)
# coverage of the signaling code as well
fuzz_instrument(tabulo_signaling)
