# Links handed over by other programs and titles read from the tune list: the link rules compiled in,
# the bridge (the reference decoder) instrumented in the fuzz build.
target_sources(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR}/client/shell/desktop/links.cpp
                                      ${PROJECT_SOURCE_DIR}/client/shell/desktop/dialing.cpp)
target_link_libraries(${fuzz_target} PRIVATE tabulo_shell_bridge)
fuzz_instrument(tabulo_shell_bridge)
