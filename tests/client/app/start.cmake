tabulo_test(app_start_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/start_test.cpp LIBS tabulo_app)
