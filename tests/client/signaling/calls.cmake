# Calls: their messages, tones and release delays alone; the call object and the routing against the
# test PBX.
tabulo_test(signaling_call_messages_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/call_messages_test.cpp
            LIBS tabulo_signaling)
