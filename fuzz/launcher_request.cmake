# The launcher API: requests of the web applications, API updates and the push-token websocket.
target_link_libraries(${fuzz_target} PRIVATE tabulo_app)
# Coverage for the launcher's code, which lives in the client core's library.
fuzz_instrument(tabulo_app)
