# The provider of call signaling's app websocket clients, against the Python test PBX.
tabulo_test(app_signaling_client_provider_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/signaling_appwebsocket_client_test.cpp
            LIBS tabulo_app)
target_compile_definitions(app_signaling_client_provider_test
                           PRIVATE TEST_PBX_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py")
