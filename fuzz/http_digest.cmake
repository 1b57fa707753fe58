# The digest Authorization field of the webserver.
target_link_libraries(${fuzz_target} PRIVATE tabulo_webserver)
