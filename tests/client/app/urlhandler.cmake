tabulo_test(url_handler_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/url_handler_test.cpp LIBS tabulo_app)
