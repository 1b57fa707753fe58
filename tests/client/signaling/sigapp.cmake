# The signaling app over the signaling object at the test PBX, its API bus played by the relay's end.
tabulo_test(signaling_app_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sigapp_test.cpp LIBS tabulo_signaling OpenSSL::Crypto)
target_compile_definitions(signaling_app_test PRIVATE TEST_PBX_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py")
# The running program with a stored softphone, the test PBX and the headless shell's control socket.
add_test(NAME Tabulo.SignalingAppRegistersShowsAndDials
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tabulo_sigapp_test.py $<TARGET_FILE:tabulo>
                 ${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py)
set_tests_properties(Tabulo.SignalingAppRegistersShowsAndDials PROPERTIES TIMEOUT 120)
# The call actions of the native call interface.
tabulo_test(signaling_phone_actions_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/phone_actions_test.cpp LIBS tabulo_signaling)
target_compile_definitions(signaling_phone_actions_test PRIVATE TEST_PBX_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py")
