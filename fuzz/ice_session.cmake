# Two ICE agents checking each other, the network between them scripted.
target_link_libraries(${fuzz_target} PRIVATE tabulo_media)
fuzz_instrument(tabulo_media)
