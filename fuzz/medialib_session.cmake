# The media websocket sessions of the "/medialib" service, with scripted media sessions.
target_link_libraries(${fuzz_target} PRIVATE tabulo_medialib tabulo_signaling)
fuzz_instrument(tabulo_medialib)
