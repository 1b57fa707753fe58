# Our crash reporter's reader of raw reports (libdw for the names).
target_sources(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR}/client/shell/crash/crash_report.cpp
                                      ${PROJECT_SOURCE_DIR}/client/shell/crash/crash_handler.cpp)
target_link_libraries(${fuzz_target} PRIVATE PkgConfig::LIBDW)
