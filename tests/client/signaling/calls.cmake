# Calls: their messages, tones and release delays alone; the call object and the routing against the
# test PBX.
tabulo_test(signaling_call_messages_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/call_messages_test.cpp
            LIBS tabulo_signaling)
tabulo_test(signaling_call_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/call_test.cpp LIBS tabulo_signaling)
target_compile_definitions(signaling_call_test PRIVATE TEST_PBX_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py")
# A call whose registration names a TURN server (coturn) and whose media may only relay: the test
# PBX's answering peer gets the call's RTP from the relay.
tabulo_test(signaling_call_turn_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/call_turn_test.cpp LIBS tabulo_signaling)
target_compile_definitions(signaling_call_turn_test PRIVATE TEST_PBX_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py")
