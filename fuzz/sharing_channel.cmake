# The sharing channel's receive paths (both coders, the phoneload viewer) and the screen buffer's
# tile records with a sink.
target_link_libraries(${fuzz_target} PRIVATE tabulo_appsharing)
fuzz_instrument(tabulo_appsharing)
