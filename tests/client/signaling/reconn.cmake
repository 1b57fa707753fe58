# Reconnection of calls: the watchdog, the replacement on both sides and its timers against the
# test PBX with scripted media sessions.
tabulo_test(signaling_reconnect_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/reconnect_test.cpp LIBS tabulo_signaling)
target_compile_definitions(signaling_reconnect_test PRIVATE TEST_PBX_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py")
# Two softphones of one process rebuild a call through the test PBX over the least media.
tabulo_test(signaling_reconnect_media_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/reconnect_media_test.cpp
            LIBS tabulo_signaling)
target_compile_definitions(signaling_reconnect_media_test
                           PRIVATE TEST_PBX_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py")
