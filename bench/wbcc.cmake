# The browser call listener's REST and websocket round trips beside a bare Poco HTTP server and the bare
# websocketpp echo server. C++17: the websocket library.
tabulo_bench(wbcc SOURCES ${CMAKE_CURRENT_LIST_DIR}/wbcc_bench.cpp LIBS BrowserCallListener KoltCallControlSdk
             bench_ws_echo_server)
set_target_properties(bench_wbcc PROPERTIES CXX_STANDARD 17)
