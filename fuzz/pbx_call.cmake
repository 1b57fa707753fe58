# Call messages to a registration with one call.
target_link_libraries(${fuzz_target} PRIVATE tabulo_signaling)
# coverage of the signaling code as well
fuzz_instrument(tabulo_signaling)
