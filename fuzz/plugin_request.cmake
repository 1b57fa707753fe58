# The plug-in side's decoders of the webserver's request messages.
target_link_libraries(${fuzz_target} PRIVATE tabulo_webserver)
