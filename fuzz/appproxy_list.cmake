# The app proxy's list file.
target_link_libraries(${fuzz_target} PRIVATE tabulo_appplatform)
