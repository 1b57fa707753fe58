# The VSF client provider's receive path.
target_link_libraries(${fuzz_target} PRIVATE tabulo_headsets)
fuzz_instrument(tabulo_headsets)
