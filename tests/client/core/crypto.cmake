tabulo_test(hash_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/hash_test.cpp LIBS tabulo_core OpenSSL::Crypto)
tabulo_test(cipher_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cipher_test.cpp LIBS tabulo_core OpenSSL::Crypto)
tabulo_test(secure_compare_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/secure_compare_test.cpp LIBS tabulo_core)
tabulo_test(cpu_crypto_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cpu_crypto_test.cpp LIBS tabulo_core OpenSSL::Crypto)
