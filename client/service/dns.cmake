# Resolver with its record store, local addresses and the system proxy.
target_sources(
  tabulo_service
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/dns.cpp ${CMAKE_CURRENT_LIST_DIR}/dnscache.cpp
          ${CMAKE_CURRENT_LIST_DIR}/network.cpp ${CMAKE_CURRENT_LIST_DIR}/httpproxy.cpp)
# Local addresses tell tunnels and the primary interface by the interfaces' kinds and default routes.
target_link_libraries(tabulo_service PUBLIC tabulo_netwatch)
