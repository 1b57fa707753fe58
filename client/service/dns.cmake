# Resolver with its record store, local addresses and the system proxy.
target_sources(tabulo_service PRIVATE ${CMAKE_CURRENT_LIST_DIR}/dnscache.cpp ${CMAKE_CURRENT_LIST_DIR}/network.cpp)
