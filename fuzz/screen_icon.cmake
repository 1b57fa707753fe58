# The X screen stand-in's choice and scaling of window icons.
target_link_libraries(${fuzz_target} PRIVATE tabulo_screen)
fuzz_instrument(tabulo_screen)
