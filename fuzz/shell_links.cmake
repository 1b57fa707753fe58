# Links handed over by other programs and titles read from the tune list: the link rules and the
# reference decoder compiled in.
target_sources(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR}/client/shell/desktop/links.cpp
                                      ${PROJECT_SOURCE_DIR}/client/shell/desktop/dialing.cpp
                                      ${PROJECT_SOURCE_DIR}/client/shell/bridge/ios_xml_io.cpp)
target_link_libraries(${fuzz_target} PRIVATE tabulo_shell_bridge)
