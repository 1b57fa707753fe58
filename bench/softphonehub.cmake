tabulo_bench(softphonehub SOURCES ${CMAKE_CURRENT_LIST_DIR}/softphonehub_bench.cpp LIBS SoftphoneHub)
