# The service program with browser softphones on the listener's fixed ports (Python websocket clients,
# HTTP requests of the test) and a UI websocket client on 41090.
tabulo_test(orchestrator_program_browserphone_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/koltsdk_browserphone_test.cpp
  LIBS Poco::Net Poco::JSON
  RESOURCE_LOCK port_41090 process_names)
target_compile_definitions(orchestrator_program_browserphone_test PRIVATE KOLTSDK_PROGRAM="$<TARGET_FILE:KOLTSDK>"
  WSS_PEER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/support/wss_peer.py")
target_include_directories(orchestrator_program_browserphone_test PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(orchestrator_program_browserphone_test KOLTSDK)
