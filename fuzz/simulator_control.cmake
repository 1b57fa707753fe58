# The device simulator's command runner, with the Zoom bridge's verb registered.
target_link_libraries(${fuzz_target} PRIVATE KoltCallControlSdk ZoomBridge)
fuzz_instrument(KoltCallControlSdk)
