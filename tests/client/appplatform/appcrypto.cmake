# Login digest, session key and the session-key ciphers of app websockets.
tabulo_test(app_crypto_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_crypto_test.cpp LIBS tabulo_appplatform)
