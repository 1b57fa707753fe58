# Local storage: remembered values of the client's parts inside the client configuration file.
target_sources(tabulo_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/localstorage.cpp)
# It is the resolver's fallback store.
target_link_libraries(tabulo_app PUBLIC tabulo_service)
