# The service program against the Telepo engine peer (tests/sdk/adapters/telepo/mitel_engine.py): the
# engine's registry and channels are machine-wide shared-memory names, the UI port 41090 is the service's.
tabulo_test(orchestrator_program_telepo_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/koltsdk_telepo_test.cpp
  LIBS Threads::Threads
  RESOURCE_LOCK port_41090 process_names)
target_compile_definitions(orchestrator_program_telepo_test PRIVATE KOLTSDK_PROGRAM="$<TARGET_FILE:KOLTSDK>"
  WSS_PEER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/support/wss_peer.py"
  MITEL_ENGINE_SCRIPT="${PROJECT_SOURCE_DIR}/tests/sdk/adapters/telepo/mitel_engine.py"
  MITEL_REMOTING_PY="${MITEL_REMOTING_PY}")
target_include_directories(orchestrator_program_telepo_test PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(orchestrator_program_telepo_test KOLTSDK mitel_remoting_py)
