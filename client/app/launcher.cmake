# The launcher API: the native end of "com.quorvalinde.launcher" with its model, the consumers of the
# web side's APIs and the native users that hear from them.
target_sources(tabulo_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/launcher_api_handler.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/launcher_api_provider.cpp)
