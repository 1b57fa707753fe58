# The signaling app's readers of the API bus's updates.
target_link_libraries(${fuzz_target} PRIVATE tabulo_signaling)
