# Sockets on a real event loop over loopback, the client providers and the network watch.
tabulo_test(
  service_sockets_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/socket_test_util.cpp
          ${CMAKE_CURRENT_LIST_DIR}/socket_util_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tcpsocket_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/udpsocket_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/udsocket_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/clientsockets_test.cpp
  LIBS tabulo_service)
if(TABULO_SANITIZE)
  # Its out-of-descriptors test fills the sanitizer's cache of dynamic types with checks of its own
  # before the descriptors run out, which traps would not do (cmake/tabulo.cmake).
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/tcpsocket_test.cpp PROPERTIES COMPILE_OPTIONS
                              -fno-sanitize-undefined-trap-on-error)
endif()
