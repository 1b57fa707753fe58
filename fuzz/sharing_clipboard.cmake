# Clipboard chunks, acknowledgements and local transfers on a coder-193 sharing channel.
target_link_libraries(${fuzz_target} PRIVATE tabulo_appsharing)
fuzz_instrument(tabulo_appsharing)
