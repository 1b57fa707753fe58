tabulo_bench(crypto SOURCES ${CMAKE_CURRENT_LIST_DIR}/crypto_bench.cpp LIBS tabulo_core OpenSSL::Crypto)
