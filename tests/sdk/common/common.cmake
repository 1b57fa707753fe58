tabulo_test(sdk_common_executor_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/task_executor_test.cpp LIBS SharedBase)
tabulo_test(sdk_common_utilities_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/common_utilities_test.cpp LIBS SharedBase)
tabulo_test(sdk_common_appdefs_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/appdefs_test.cpp LIBS SharedBase)
tabulo_test(sdk_common_loggers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/loggers_test.cpp LIBS SharedBase)
# The local servers' shared TLS material.
tabulo_test(sdk_common_local_servers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_certificate_test.cpp
  LIBS SharedBase OpenSSL::Crypto)
tabulo_test(sdk_common_json_fallback_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/json_fallback_reader_test.cpp LIBS SharedBase)
