tabulo_test(json_stream_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/json_stream_test.cpp LIBS tabulo_core)
