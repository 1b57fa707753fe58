# The webserver's plug-in message items.
target_link_libraries(${fuzz_target} PRIVATE tabulo_webserver)
