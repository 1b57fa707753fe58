tabulo_bench(tasks SOURCES ${CMAKE_CURRENT_LIST_DIR}/tasks_bench.cpp LIBS tabulo_core)
