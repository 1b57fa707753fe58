# What users of the service feel: start-up, idle memory with UI clients, headset press to softphone.
tabulo_bench(koltsdk SOURCES ${CMAKE_CURRENT_LIST_DIR}/koltsdk_bench.cpp)
add_dependencies(bench_koltsdk KOLTSDK)
target_compile_definitions(bench_koltsdk PRIVATE DRIVER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/koltsdk_bench.py"
                                                 KOLTSDK_PROGRAM="$<TARGET_FILE:KOLTSDK>")
