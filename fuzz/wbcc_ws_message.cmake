# The browser call listener's websocket messages: its headers carry the websocket library (C++17).
target_link_libraries(${fuzz_target} PRIVATE BrowserCallListener)
target_include_directories(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(${fuzz_target} PROPERTIES CXX_STANDARD 17)
fuzz_instrument(BrowserCallListener)
