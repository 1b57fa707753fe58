# The store's software list of the update service.
target_link_libraries(${fuzz_target} PRIVATE tabulo_app)
fuzz_instrument(tabulo_app)
