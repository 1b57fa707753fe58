# The IPC bridge's payload reader (cipher and JSON messages).
target_link_libraries(${fuzz_target} PRIVATE IpcBridge)
fuzz_instrument(IpcBridge)
