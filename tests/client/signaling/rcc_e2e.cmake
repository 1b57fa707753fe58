# The running program with the test PBX on free ports of its own: remote call control calls, holds,
# keys digits and clears; an RTP test point's call runs without an audio device.
add_test(NAME Tabulo.RemoteCallControlAndRtpTestPoint
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tabulo_rcc_test.py $<TARGET_FILE:tabulo>
                 ${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py)
set_tests_properties(Tabulo.RemoteCallControlAndRtpTestPoint PROPERTIES TIMEOUT 120)
