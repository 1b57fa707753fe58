# Remote call control: the "RCC" API against the real webserver, the test PBX and a Python client.
tabulo_test(signaling_rcc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rcc_test.cpp LIBS tabulo_signaling)
target_compile_definitions(
  signaling_rcc_test PRIVATE TEST_PBX_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py"
                             UI_CLIENT_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/ui_client.py"
                             ANNOUNCEMENT_SERVER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/announcement_server.py")
# Remote call control driving the call services of a call to the test PBX, with real media.
tabulo_test(signaling_rcc_callops_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rcc_callops_test.cpp LIBS tabulo_signaling)
target_compile_definitions(
  signaling_rcc_callops_test PRIVATE TEST_PBX_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py"
                                     UI_CLIENT_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/ui_client.py")
# The PBX's transfer request moving a call handle, a reconnection's replacement, the conference members.
tabulo_test(signaling_rcc_transfer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rcc_transfer_test.cpp LIBS tabulo_signaling)
target_compile_definitions(
  signaling_rcc_transfer_test PRIVATE TEST_PBX_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py"
                                      UI_CLIENT_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/ui_client.py")
