tabulo_bench(text SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_bench.cpp LIBS tabulo_core OpenSSL::Crypto)
