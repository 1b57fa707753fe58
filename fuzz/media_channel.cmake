# A media channel on a scripted network: its sockets' answers, the peer's packets and connections.
target_link_libraries(${fuzz_target} PRIVATE tabulo_media)
fuzz_instrument(tabulo_media)
