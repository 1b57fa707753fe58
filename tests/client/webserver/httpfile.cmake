tabulo_test(webserver_httpfile_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/httpfile_test.cpp LIBS tabulo_web tabulo_webserver)
