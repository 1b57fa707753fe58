# The app proxy behind the webserver, measured by wrk beside nginx direct, nginx proxy_pass to the
# same TLS upstream and nginx proxy_cache hits.
tabulo_bench(appproxy SOURCES ${CMAKE_CURRENT_LIST_DIR}/appproxy_bench.cpp LIBS tabulo_appplatform)
target_compile_definitions(bench_appproxy PRIVATE DRIVER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/appproxy_bench.py")
