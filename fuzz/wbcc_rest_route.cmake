# The browser call listener's REST resource tree: its headers carry the websocket library, which builds as C++17.
target_link_libraries(${fuzz_target} PRIVATE BrowserCallListener)
target_include_directories(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(${fuzz_target} PROPERTIES CXX_STANDARD 17)
fuzz_instrument(BrowserCallListener)
