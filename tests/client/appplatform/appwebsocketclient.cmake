# The outgoing app websocket against the Python test PBX.
tabulo_test(appplatform_websocket_client_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_websocket_client_test.cpp
            LIBS tabulo_appplatform)
target_compile_definitions(appplatform_websocket_client_test
                           PRIVATE TEST_PBX_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py"
                                   APP_LOGIN_SCRIPT="${PROJECT_SOURCE_DIR}/tests/support/app_login.py")
