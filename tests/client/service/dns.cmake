tabulo_test(dnscache_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dnscache_test.cpp LIBS tabulo_service)
tabulo_test(network_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/network_test.cpp LIBS tabulo_service)
