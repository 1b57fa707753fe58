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
  PRIVATE IPC_SOFTPHONE_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/ipc_softphone.py")
