# The Avaya client's messages: both JSON readers of the Equinox bridge.
target_link_libraries(${fuzz_target} PRIVATE EquinoxBridge)
fuzz_instrument(EquinoxBridge)
