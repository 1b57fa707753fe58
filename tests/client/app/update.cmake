# The update service against a Python store (http.server on a free loopback port), with the real
# client main object on a recording platform and a scripted API relay end.
tabulo_test(update_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_service_test.cpp LIBS tabulo_app)
target_compile_definitions(update_service_test PRIVATE UPDATE_STORE_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/update_store.py")
