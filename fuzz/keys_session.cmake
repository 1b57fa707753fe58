# The key pad's websocket input into a keys session of a signaling object with two calls.
target_link_libraries(${fuzz_target} PRIVATE tabulo_signaling)
# coverage of the signaling code as well
fuzz_instrument(tabulo_signaling)
