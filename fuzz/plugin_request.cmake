# The plug-in side: request items, header fields, redirect targets and ranges.
target_link_libraries(${fuzz_target} PRIVATE tabulo_webserver)
