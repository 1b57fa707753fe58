# Requests of the remote-call-control API, and PBX messages, into a session of a registered
# signaling object.
target_link_libraries(${fuzz_target} PRIVATE tabulo_signaling)
# coverage of the signaling code as well
fuzz_instrument(tabulo_signaling)
