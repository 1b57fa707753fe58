# App services: their command-line options and the socket towards their manager.
target_sources(tabulo_appplatform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/appservice_args.cpp
                                          ${CMAKE_CURRENT_LIST_DIR}/appservice_socket.cpp)
