# The conference relay between three sharing channels of one context.
target_link_libraries(${fuzz_target} PRIVATE tabulo_appsharing)
fuzz_instrument(tabulo_appsharing)
