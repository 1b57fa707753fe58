# The IPC bridge: its message format and cipher in process, its transport and secure server against a
# softphone's IPC client on Debian's python3. The segment and its lock are machine-wide names.
tabulo_test(sdk_ipc_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/json_message_util_test.cpp ${CMAKE_CURRENT_LIST_DIR}/secure_ipc_unit_test.cpp
  LIBS IpcBridge OpenSSL::Crypto)

tabulo_test(sdk_ipc_channel_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shared_mem_ipc_server_test.cpp ${CMAKE_CURRENT_LIST_DIR}/secure_ipc_server_test.cpp
  LIBS IpcBridge
  RESOURCE_LOCK port_41090)
target_compile_definitions(sdk_ipc_channel_test
  PRIVATE IPC_SOFTPHONE_SCRIPT="${PROJECT_SOURCE_DIR}/tests/support/ipc_softphone.py")

# The listener, adapter and factory against the device library stand-in; the factory starts the secure
# server on the machine-wide segment.
tabulo_test(sdk_ipc_bridge_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipc_bridge_test.cpp
  LIBS IpcBridge KoltCallControlSdk
  RESOURCE_LOCK port_41090)
