# App-service options and the manager socket.
tabulo_test(appservice_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/appservice_args_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/appservice_socket_test.cpp LIBS tabulo_appservice)
