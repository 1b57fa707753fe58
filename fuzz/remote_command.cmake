# The remote-input executor: its JSON commands, key table and hold-back, with a worker and no X server.
target_link_libraries(${fuzz_target} PRIVATE tabulo_appsharing)
fuzz_instrument(tabulo_appsharing)
