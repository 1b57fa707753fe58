tabulo_test(debuglog_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/debuglog_test.cpp LIBS tabulo_app)
