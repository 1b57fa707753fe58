# The service's settings readers (nesting checks, XML and JSON loading).
target_link_libraries(${fuzz_target} PRIVATE OrchestratorSettings)
fuzz_instrument(OrchestratorSettings)
