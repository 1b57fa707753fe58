# The UI bridge beside a bare websocketpp server with the same TLS setup. C++17: the websocket library.
tabulo_bench(uibridge SOURCES ${CMAKE_CURRENT_LIST_DIR}/uibridge_bench.cpp LIBS UiBridge)
set_target_properties(bench_uibridge PROPERTIES CXX_STANDARD 17)
