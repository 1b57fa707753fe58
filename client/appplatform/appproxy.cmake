# The app proxy: proxied requests below "/appproxy/ext/", kept server connections, manifests and
# the file cache.
target_sources(tabulo_appplatform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/appproxy.cpp
                                          ${CMAKE_CURRENT_LIST_DIR}/appproxy_http.cpp
                                          ${CMAKE_CURRENT_LIST_DIR}/appproxy_passthrough.cpp
                                          ${CMAKE_CURRENT_LIST_DIR}/appproxy_server.cpp
                                          ${CMAKE_CURRENT_LIST_DIR}/appproxy_cache.cpp)
