# The program tabulo beside nginx with one worker: its embedded start page and 304 answers by wrk,
# the time from start to the first answered request, and the idle memory.
tabulo_bench(tabulo SOURCES ${CMAKE_CURRENT_LIST_DIR}/tabulo_bench.cpp LIBS tabulo_core)
add_dependencies(bench_tabulo tabulo tabulo-headless)
target_compile_definitions(
  bench_tabulo PRIVATE DRIVER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/tabulo_bench.py" TABULO_PROGRAM="$<TARGET_FILE:tabulo>"
                       HEADLESS_PROGRAM="$<TARGET_FILE:tabulo-headless>" START_PAGE="${PROJECT_SOURCE_DIR}/client/web/start.htm")
