# Digests, HMAC and the cipher context.
target_sources(tabulo_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/hash.cpp ${CMAKE_CURRENT_LIST_DIR}/hmac.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/cipher.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/cpu_crypto.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/secure_compare.cpp)
target_link_libraries(tabulo_core PUBLIC OpenSSL::Crypto)
