# The outgoing app websocket: what the PBX sends, frame by frame, before and after the login.
target_link_libraries(${fuzz_target} PRIVATE tabulo_appplatform)
