# Resolver with its record store, local addresses and the system proxy.
target_sources(
  tabulo_service
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/dns.cpp ${CMAKE_CURRENT_LIST_DIR}/dnscache.cpp
          ${CMAKE_CURRENT_LIST_DIR}/network.cpp ${CMAKE_CURRENT_LIST_DIR}/httpproxy.cpp)
# Local addresses tell tunnels and the primary interface by the interfaces' kinds and default routes.
target_link_libraries(tabulo_service PUBLIC tabulo_netwatch)
# The desktop's proxy settings and PAC scripts: GIO's proxy resolver and glib-networking's PAC runner.
pkg_check_modules(PROXY_GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_link_libraries(tabulo_service PRIVATE PkgConfig::PROXY_GIO)
