# Our crash reporter: a program of the test's crashes in named functions (built without the
# sanitizers, which own the fault signals), the next launch stores the text and raw pair.
add_executable(shell_crash_helper ${CMAKE_CURRENT_LIST_DIR}/crash_helper.cpp ${TABULO_CRASH_SOURCES}
                                  ${PROJECT_SOURCE_DIR}/client/shell/trace/trace_files.cpp
                                  ${PROJECT_SOURCE_DIR}/client/shell/desktop/restart.cpp)
target_include_directories(shell_crash_helper PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(shell_crash_helper PRIVATE PkgConfig::LIBDW PkgConfig::LIBSYSTEMD Threads::Threads)
target_compile_options(shell_crash_helper PRIVATE -fno-sanitize=all)
target_link_options(shell_crash_helper PRIVATE -fno-sanitize=all)
tabulo_test(shell_crash_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/crash_report_test.cpp LIBS tabulo_shell_crash)
target_compile_definitions(shell_crash_test PRIVATE CRASH_HELPER="$<TARGET_FILE:shell_crash_helper>")
add_dependencies(shell_crash_test shell_crash_helper)
