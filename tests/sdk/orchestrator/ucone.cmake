# The service program against the UC-One peer on the fixed port 5505, driven through the simulator's
# control socket; on the UI port 41090 too where no network namespace of its own can be had. It checks
# every adapter the service makes, so no other test's "zoom.us" process may run meanwhile.
add_executable(orchestrator_program_ucone_test ${CMAKE_CURRENT_LIST_DIR}/koltsdk_ucone_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/netns_main.cpp)
target_link_libraries(orchestrator_program_ucone_test PRIVATE Poco::JSON GTest::gtest Threads::Threads)
target_compile_definitions(orchestrator_program_ucone_test PRIVATE KOLTSDK_PROGRAM="$<TARGET_FILE:KOLTSDK>"
  UCONE_PEER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/sdk/adapters/ucone/ucone_client.py")
target_include_directories(orchestrator_program_ucone_test PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(orchestrator_program_ucone_test KOLTSDK)
add_test(NAME KoltsdkUcOneTest.RegistersCarriesACallAndStartsOverWhenTheChannelCloses
  COMMAND orchestrator_program_ucone_test --gtest_filter=KoltsdkUcOneTest.RegistersCarriesACallAndStartsOverWhenTheChannelCloses)
set_tests_properties(KoltsdkUcOneTest.RegistersCarriesACallAndStartsOverWhenTheChannelCloses
  PROPERTIES TIMEOUT 120 RESOURCE_LOCK "port_5505;port_41090;zoom_us_process;process_names")
