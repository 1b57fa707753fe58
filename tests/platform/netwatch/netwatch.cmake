# Interface kinds, the machine's address and change notifications, partly inside a network
# namespace of the test's own.
tabulo_test(netwatch_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/netwatch_test.cpp LIBS tabulo_netwatch)
