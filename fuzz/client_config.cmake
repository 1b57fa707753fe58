# The client configuration items and their file form.
target_link_libraries(${fuzz_target} PRIVATE tabulo_app)
fuzz_instrument(tabulo_app)
