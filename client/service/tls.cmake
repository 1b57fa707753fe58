# The TLS and DTLS layer with its certificate tools, and TLS sockets over TCP.
target_sources(
  tabulo_service
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ssl.cpp ${CMAKE_CURRENT_LIST_DIR}/ssl_certificates.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tlssocket.cpp)
target_link_libraries(tabulo_service PUBLIC OpenSSL::SSL)
