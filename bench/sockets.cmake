# Our UDP and TCP sockets on the event loop beside plain system calls on loopback.
tabulo_bench(sockets SOURCES ${CMAKE_CURRENT_LIST_DIR}/sockets_bench.cpp LIBS tabulo_service)
