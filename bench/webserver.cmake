# The webserver answering through a plug-in, measured by wrk beside nginx with one worker.
tabulo_bench(webserver SOURCES ${CMAKE_CURRENT_LIST_DIR}/webserver_bench.cpp LIBS tabulo_webserver)
target_compile_definitions(bench_webserver PRIVATE DRIVER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/webserver_bench.py")
