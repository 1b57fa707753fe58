# Hook keys: what each key does with the calls (a table), and the "/keys" sessions behind the real
# webserver with stand-ins of the key pad and the user interface.
tabulo_test(signaling_hook_keys_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/hook_keys_test.cpp LIBS tabulo_signaling)
target_compile_definitions(signaling_hook_keys_test PRIVATE TEST_PBX_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py")
tabulo_test(signaling_keys_session_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/keys_session_test.cpp LIBS tabulo_signaling)
target_compile_definitions(
  signaling_keys_session_test PRIVATE TEST_PBX_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py"
                                      UI_CLIENT_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/ui_client.py"
                                      KEYS_CLIENT_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/keys_client.py")
