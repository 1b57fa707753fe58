# The manifest of an application page.
target_link_libraries(${fuzz_target} PRIVATE tabulo_appplatform)
