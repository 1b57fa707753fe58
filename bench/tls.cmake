# TLS sockets on the event loop beside blocking OpenSSL over a socket pair: bulk MB/s and full and
# resumed handshakes per second.
tabulo_bench(tls SOURCES ${CMAKE_CURRENT_LIST_DIR}/tls_bench.cpp LIBS tabulo_service)
