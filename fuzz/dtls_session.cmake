# Two DTLS endpoints of media components on the real TLS layer, the network between them scripted.
target_link_libraries(${fuzz_target} PRIVATE tabulo_media)
fuzz_instrument(tabulo_media)
