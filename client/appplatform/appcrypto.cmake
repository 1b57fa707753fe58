# The login digest, session key and session-key ciphers of app websockets, shared by both ends.
target_sources(tabulo_appplatform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/app_crypto.cpp)
