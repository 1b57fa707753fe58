# The configuration items, their file form and the credential store.
tabulo_test(clientconfig_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/clientconfig_test.cpp LIBS tabulo_app)
# The client main object over a temporary data folder, with a recording platform.
tabulo_test(browser_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/browser_test.cpp LIBS tabulo_app)
# The platform's entry points against a client main object with fake launcher and signaling app.
tabulo_test(phone_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/phone_test.cpp LIBS tabulo_app)
