# The webserver: HTTP bytes and plug-in frames over in-memory sockets on the event loop.
target_link_libraries(${fuzz_target} PRIVATE tabulo_webserver)
