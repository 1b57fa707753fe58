tabulo_test(orchestrator_platform_handler_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_interface_handler_test.cpp
  LIBS Orchestrator)

# The browser call listener inside listens on its fixed ports 41081-41088; the hub handler starts the
# IPC bridge on the machine-wide segment.
tabulo_test(orchestrator_handlers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/handlers_test.cpp
  LIBS Orchestrator
  RESOURCE_LOCK port_41090 process_names)

# The default parts listen on the UI websocket's port 41090.
tabulo_test(orchestrator_startup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/orchestrator_test.cpp
  LIBS Orchestrator
  RESOURCE_LOCK port_41090 process_names)

# The program listens on the UI websocket's port 41090.
tabulo_test(orchestrator_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/koltsdk_program_test.cpp ${CMAKE_CURRENT_LIST_DIR}/koltsdk_bad_files_test.cpp
  LIBS Threads::Threads
  RESOURCE_LOCK port_41090 process_names)
target_compile_definitions(orchestrator_program_test PRIVATE KOLTSDK_PROGRAM="$<TARGET_FILE:KOLTSDK>")
target_include_directories(orchestrator_program_test PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(orchestrator_program_test KOLTSDK)

tabulo_test(orchestrator_ui_handler_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_interface_handler_test.cpp
  LIBS Orchestrator)

# The service in process against a websocket client on Debian's python3, on the UI port 41090.
tabulo_test(orchestrator_ui_service_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_service_test.cpp
  LIBS Orchestrator
  RESOURCE_LOCK port_41090 process_names)
target_compile_definitions(orchestrator_ui_service_test
  PRIVATE WSS_PEER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/support/wss_peer.py")

# The service program against websocket clients on Debian's python3, on the UI port 41090.
tabulo_test(orchestrator_program_ui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/koltsdk_ui_test.cpp
  LIBS Poco::JSON
  RESOURCE_LOCK port_41090 process_names)
target_compile_definitions(orchestrator_program_ui_test PRIVATE KOLTSDK_PROGRAM="$<TARGET_FILE:KOLTSDK>"
  WSS_PEER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/support/wss_peer.py")
target_include_directories(orchestrator_program_ui_test PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(orchestrator_program_ui_test KOLTSDK)

# The service program against a process named "zoom.us", driven through the simulator's control socket:
# on the UI port 41090, and the only process of that name on the machine meanwhile.
add_executable(orchestrator_program_zoom_test ${CMAKE_CURRENT_LIST_DIR}/koltsdk_zoom_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/netns_main.cpp)
target_link_libraries(orchestrator_program_zoom_test PRIVATE GTest::gtest Threads::Threads)
target_compile_definitions(orchestrator_program_zoom_test PRIVATE KOLTSDK_PROGRAM="$<TARGET_FILE:KOLTSDK>")
target_include_directories(orchestrator_program_zoom_test PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(orchestrator_program_zoom_test KOLTSDK)
add_test(NAME KoltsdkZoomTest.AdapterFollowsTheClientProcessAndCarriesItsCall
  COMMAND orchestrator_program_zoom_test --gtest_filter=KoltsdkZoomTest.AdapterFollowsTheClientProcessAndCarriesItsCall)
set_tests_properties(KoltsdkZoomTest.AdapterFollowsTheClientProcessAndCarriesItsCall
  PROPERTIES TIMEOUT 120 RESOURCE_LOCK "port_41090;zoom_us_process;process_names")

# The service program against softphone IPC clients on Debian's python3: the segment and its lock are
# machine-wide names, the UI port 41090 is the service's.
tabulo_test(orchestrator_program_ipc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/koltsdk_ipc_test.cpp
  LIBS Threads::Threads
  RESOURCE_LOCK port_41090 process_names)
target_compile_definitions(orchestrator_program_ipc_test PRIVATE KOLTSDK_PROGRAM="$<TARGET_FILE:KOLTSDK>"
  WSS_PEER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/support/wss_peer.py"
  IPC_SOFTPHONE_SCRIPT="${PROJECT_SOURCE_DIR}/tests/support/ipc_softphone.py")
target_include_directories(orchestrator_program_ipc_test PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(orchestrator_program_ipc_test KOLTSDK)
# The service program with a peer playing the Avaya client under its process name (machine-wide).
add_executable(orchestrator_program_equinox_test ${CMAKE_CURRENT_LIST_DIR}/koltsdk_equinox_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/netns_main.cpp)
target_link_libraries(orchestrator_program_equinox_test PRIVATE GTest::gtest Threads::Threads)
target_compile_definitions(orchestrator_program_equinox_test PRIVATE KOLTSDK_PROGRAM="$<TARGET_FILE:KOLTSDK>"
  AVAYA_CLIENT_SCRIPT="${PROJECT_SOURCE_DIR}/tests/sdk/adapters/equinox/avaya_client.py")
target_include_directories(orchestrator_program_equinox_test PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(orchestrator_program_equinox_test KOLTSDK)
add_test(NAME KoltsdkEquinoxTest.AdapterRegistersCarriesACallAndGoesWithTheBundle
  COMMAND orchestrator_program_equinox_test
    --gtest_filter=KoltsdkEquinoxTest.AdapterRegistersCarriesACallAndGoesWithTheBundle)
set_tests_properties(KoltsdkEquinoxTest.AdapterRegistersCarriesACallAndGoesWithTheBundle
  PROPERTIES TIMEOUT 120 RESOURCE_LOCK "port_41090;process_names")

# The service program with its fixed ports held by another program, as a second instance on its root,
# and under signals: on the UI port 41090 and the machine-wide segment where no namespaces can be had.
tabulo_test(orchestrator_program_start_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/koltsdk_ports_test.cpp ${CMAKE_CURRENT_LIST_DIR}/koltsdk_instance_test.cpp
  LIBS Threads::Threads
  RESOURCE_LOCK port_41090 process_names)
target_compile_definitions(orchestrator_program_start_test PRIVATE KOLTSDK_PROGRAM="$<TARGET_FILE:KOLTSDK>")
add_dependencies(orchestrator_program_start_test KOLTSDK)
target_include_directories(orchestrator_program_start_test PRIVATE ${PROJECT_SOURCE_DIR})
