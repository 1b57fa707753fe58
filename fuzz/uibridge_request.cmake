# The UI bridge's request handler: its headers carry the websocket library, which builds as C++17.
target_link_libraries(${fuzz_target} PRIVATE UiBridge)
set_target_properties(${fuzz_target} PROPERTIES CXX_STANDARD 17)
fuzz_instrument(UiBridge)
