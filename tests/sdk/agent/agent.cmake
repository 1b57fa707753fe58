# The agent and launcher: their parts in process, and the programs under a temporary service root.

add_executable(agent_standin_service ${CMAKE_CURRENT_LIST_DIR}/standin_service.cpp)

# Runs stand-ins named KOLTSDK, which the agent tests look for machine-wide.
tabulo_test(agent_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_unit_test.cpp
  LIBS AgentParts
  RESOURCE_LOCK port_41090 process_names)
target_compile_definitions(agent_unit_test PRIVATE STANDIN_PROGRAM="$<TARGET_FILE:agent_standin_service>")
add_dependencies(agent_unit_test agent_standin_service)

# The agent against the service program, a stand-in program and a Python UI websocket on port 41090.
tabulo_test(agent_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/koltagent_program_test.cpp
  LIBS Threads::Threads
  RESOURCE_LOCK port_41090 process_names)
target_compile_definitions(agent_program_test PRIVATE
  KOLTAGENT_PROGRAM="$<TARGET_FILE:KOLTAgent>" KOLTSDK_PROGRAM="$<TARGET_FILE:KOLTSDK>"
  STANDIN_PROGRAM="$<TARGET_FILE:agent_standin_service>"
  UI_BRIDGE_PEER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/ui_bridge_peer.py")
target_include_directories(agent_program_test PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(agent_program_test KOLTAgent KOLTSDK agent_standin_service)

# Looks for the older service's process machine-wide.
tabulo_test(sdkstarter_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdkstarter_test.cpp
  LIBS Threads::Threads
  RESOURCE_LOCK port_41090 process_names)
target_compile_definitions(sdkstarter_test PRIVATE SDKSTARTER_PROGRAM="$<TARGET_FILE:sdkstarter>"
  STANDIN_PROGRAM="$<TARGET_FILE:agent_standin_service>")
target_include_directories(sdkstarter_test PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(sdkstarter_test sdkstarter agent_standin_service)
