tabulo_test(localstorage_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/localstorage_test.cpp LIBS tabulo_app)
