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
# A PBX call with video on a test link: the test PBX's answering peer sends RTCP key-frame requests,
# which reach the call's video channel.
tabulo_test(signaling_video_call_feedback_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_call_feedback_test.cpp
            LIBS tabulo_signaling tabulo_video tabulo_media)
target_compile_definitions(signaling_video_call_feedback_test
                           PRIVATE TEST_PBX_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py")
