# The app proxy's heads and body framing.
target_link_libraries(${fuzz_target} PRIVATE tabulo_appplatform)
