# A "Communicator" bundle starts the UC-One adapter, which registers at 127.0.0.1:5505; a Telepo-list
# bundle starts the Dstny adapter, which uses the engine's machine-wide shared-memory names where the
# test cannot have a /dev/shm of its own.
tabulo_test(softphonehub_finder_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/installed_sp_finder_test.cpp
  LIBS SoftphoneHub KoltCallControlSdk
  RESOURCE_LOCK port_5505 port_41090 process_names)

# A process named "zoom.us" is seen by every scan on the machine: one such test at a time, and none beside
# the tests whose finders scan for it (process_names).
add_executable(softphonehub_process_test ${CMAKE_CURRENT_LIST_DIR}/finder_process_test.cpp)
target_link_libraries(softphonehub_process_test PRIVATE SoftphoneHub KoltCallControlSdk
  GTest::gtest GTest::gtest_main Threads::Threads)
gtest_discover_tests(softphonehub_process_test DISCOVERY_TIMEOUT 60 TEST_LIST softphonehub_process_test_TESTS
  PROPERTIES TIMEOUT 120)
tabulo_discovered_test_locks(softphonehub_process_test zoom_us_process process_names)

# The browser call listener inside listens on its fixed ports 41081-41088; the registry starts the IPC
# bridge, whose secure server opens the machine-wide segment.
tabulo_test(softphonehub_registry_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sp_adapter_factory_test.cpp
  LIBS SoftphoneHub KoltCallControlSdk
  RESOURCE_LOCK port_41090 process_names)

# The browser call listener inside listens on its fixed ports 41081-41088.
tabulo_test(softphonehub_hub_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/softphone_hub_test.cpp
  LIBS SoftphoneHub KoltCallControlSdk
  RESOURCE_LOCK port_41090 process_names)
