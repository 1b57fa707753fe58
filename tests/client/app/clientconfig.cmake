# The configuration items, their file form and the credential store.
tabulo_test(clientconfig_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/clientconfig_test.cpp LIBS tabulo_app)
