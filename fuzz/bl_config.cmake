# The busylight settings store and its converter.
target_link_libraries(${fuzz_target} PRIVATE OrchestratorSettings)
fuzz_instrument(OrchestratorSettings)
