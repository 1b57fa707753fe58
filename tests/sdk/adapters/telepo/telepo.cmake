# The Telepo bridge: the Mitel remoting stubs, the engine's service registry and shared-memory transport,
# and the engine client against the Python engine peer (mitel_engine.py on the stubs of the same IDL).
tabulo_test(sdk_mitel_remoting_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remoting_test.cpp ${CMAKE_CURRENT_LIST_DIR}/event_processor_test.cpp
  LIBS TelepoBridge)

# Machine-wide shared-memory names and the engine's ports: one at a time.
tabulo_test(sdk_mitel_engine_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_discovery_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ipc_transport_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/engine_client_test.cpp
  LIBS TelepoBridge
  RESOURCE_LOCK port_41090)
target_compile_definitions(sdk_mitel_engine_test PRIVATE
  MITEL_ENGINE_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/mitel_engine.py"
  MITEL_REMOTING_PY="${MITEL_REMOTING_PY}")
add_dependencies(sdk_mitel_engine_test mitel_remoting_py)

# The adapter between the device library's simulator and the engine peer.
tabulo_test(sdk_telepo_adapter_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/telepo_adapter_test.cpp
  LIBS TelepoBridge KoltCallControlSdk
  RESOURCE_LOCK port_41090)
target_compile_definitions(sdk_telepo_adapter_test PRIVATE
  MITEL_ENGINE_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/mitel_engine.py"
  MITEL_REMOTING_PY="${MITEL_REMOTING_PY}")
add_dependencies(sdk_telepo_adapter_test mitel_remoting_py)
