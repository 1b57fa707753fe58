# The webserver answering through a plug-in, measured by wrk beside nginx with one worker.
tabulo_bench(webserver SOURCES ${CMAKE_CURRENT_LIST_DIR}/webserver_bench.cpp LIBS tabulo_webserver)
target_compile_definitions(bench_webserver PRIVATE DRIVER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/webserver_bench.py")
# Websocket echo through the webserver and a plug-in beside the same client against a bare
# websocketpp echo server (the server of the websocket benchmarks).
tabulo_bench(webserver_websocket SOURCES ${CMAKE_CURRENT_LIST_DIR}/webserver_websocket_bench.cpp
             LIBS tabulo_webserver bench_ws_echo_server)
