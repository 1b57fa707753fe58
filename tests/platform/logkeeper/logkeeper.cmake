tabulo_test(logkeeper_log_manager_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_manager_test.cpp LIBS LogKeeper)
