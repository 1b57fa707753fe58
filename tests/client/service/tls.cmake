# The TLS layer and TLS sockets against openssl s_server and s_client, with a test CA made in a
# temporary folder.
tabulo_test(
  service_tls_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/socket_test_util.cpp ${PROJECT_SOURCE_DIR}/tests/support/tls_test_util.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tlssocket_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ssl_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ssl_certificates_test.cpp
  LIBS tabulo_service)
