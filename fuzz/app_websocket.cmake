# App websocket sessions and their JSON APIs.
target_link_libraries(${fuzz_target} PRIVATE tabulo_appplatform)
