tabulo_test(launcher_api_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/launcher_api_test.cpp LIBS tabulo_app)
