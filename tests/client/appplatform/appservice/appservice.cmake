# App-service options, the manager socket, the service frame and the log-flag registry.
tabulo_test(appservice_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/appservice_args_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/appservice_socket_test.cpp ${CMAKE_CURRENT_LIST_DIR}/appservice_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/instance_log_flags_test.cpp
            LIBS tabulo_appservice)
target_compile_definitions(appservice_test PRIVATE FAKE_MANAGER="${CMAKE_CURRENT_LIST_DIR}/fake_manager.py")
