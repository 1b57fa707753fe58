tabulo_test(dnscache_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dnscache_test.cpp LIBS tabulo_service)
tabulo_test(httpproxy_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/httpproxy_test.cpp LIBS tabulo_service)
tabulo_test(network_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/network_test.cpp LIBS tabulo_service tabulo_netwatch)
# Runs itself inside a network namespace with dnsmasq (root, iproute2, dnsmasq); skips without.
tabulo_test(dns_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dns_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/dns_testnet.cpp
            LIBS tabulo_service tabulo_app)
