# The web windows' toolkit-free decisions and layout records, compiled in (the windows' library
# itself needs GTK, which a fuzz build does not have to have).
target_sources(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR}/client/shell/gtk/web_policy.cpp
                                      ${PROJECT_SOURCE_DIR}/client/shell/gtk/app_layout.cpp)
target_link_libraries(${fuzz_target} PRIVATE tabulo_shell_bridge)
