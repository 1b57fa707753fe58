# Call signaling: the dial plan alone, and the signaling object with its PBX connection and
# registration against the Python test PBX.
tabulo_test(signaling_dialplan_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dialplan_test.cpp LIBS tabulo_signaling)
tabulo_test(signaling_registration_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/registration_test.cpp
            ${PROJECT_SOURCE_DIR}/tests/support/tls_test_util.cpp
            LIBS tabulo_signaling)
target_compile_definitions(signaling_registration_test
                           PRIVATE TEST_PBX_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py")
tabulo_test(signaling_session_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_test.cpp LIBS tabulo_signaling)
target_compile_definitions(
  signaling_session_test PRIVATE TEST_PBX_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py"
                                 UI_CLIENT_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/ui_client.py")
# The ICE-gathering test of "/signaling" with real media behind a NAT, a STUN server beyond it.
tabulo_test(signaling_session_ice_gathering_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_ice_gathering_test.cpp
            LIBS tabulo_signaling tabulo_media)
target_compile_definitions(signaling_session_ice_gathering_test
                           PRIVATE TEST_PBX_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py"
                                   UI_CLIENT_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/ui_client.py")
tabulo_test(signaling_client_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_test.cpp LIBS tabulo_signaling)
target_compile_definitions(signaling_client_test PRIVATE TEST_PBX_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py")

# The running program with the test PBX, on free ports of its own.
add_test(NAME Tabulo.SignalingRegistersAtTheTestPbx
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tabulo_signaling_test.py $<TARGET_FILE:tabulo>
                 ${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py)
set_tests_properties(Tabulo.SignalingRegistersAtTheTestPbx PROPERTIES TIMEOUT 120)
# The running program with "--turn-only" and a registration naming coturn: a call relayed through it.
add_test(NAME Tabulo.CallRelayedThroughTurn
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tabulo_turn_test.py $<TARGET_FILE:tabulo>
                 ${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py)
set_tests_properties(Tabulo.CallRelayedThroughTurn PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)

# The running program in a call with DTLS-SRTP media, a stranger forging hellos during the handshake.
add_test(NAME Tabulo.CallEncryptedDespiteAStranger
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tabulo_call_dtls_test.py $<TARGET_FILE:tabulo>
                 ${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py)
set_tests_properties(Tabulo.CallEncryptedDespiteAStranger PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)

# The test PBX's calls, driven by hand-written registrations.
add_test(NAME TestPbx.Calls COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/testpbx_calls_test.py
                                    ${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py)
set_tests_properties(TestPbx.Calls PROPERTIES TIMEOUT 300)
# The test PBX media peer's DTLS: the far end's certificate checked against its signalled fingerprint,
# the certificate's folder and the handshake processes gone with the PBX.
add_test(NAME TestPbx.MediaPeerDtls
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/testpbx_media_dtls_test.py
                 ${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py)
set_tests_properties(TestPbx.MediaPeerDtls PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
tabulo_test(signaling_test_pbx_calls_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pbx_calls_test.cpp
            LIBS OpenSSL::Crypto Boost::headers)
target_include_directories(signaling_test_pbx_calls_test PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(signaling_test_pbx_calls_test
                           PRIVATE TEST_PBX_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py")
# The media side of calls: the coder table.
tabulo_test(signaling_codecs_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/codecs_test.cpp LIBS tabulo_signaling)
# The media side of a call against a recording call and scripted media sessions.
tabulo_test(signaling_call_media_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/call_media_test.cpp LIBS tabulo_signaling)

# Every log flag on: the hex dumps of a "SetClient" keep the PBX password masked.
add_test(NAME Tabulo.AllLogFlagsKeepThePbxPasswordOutOfTheDumps
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tabulo_dump_secrets_test.py $<TARGET_FILE:tabulo>
                 ${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py)
set_tests_properties(Tabulo.AllLogFlagsKeepThePbxPasswordOutOfTheDumps PROPERTIES TIMEOUT 120)
# The running program in a call through a sound server of the test: the peer's tone on the speaker,
# the microphone's tone at the peer.
add_test(NAME Tabulo.CallAudioThroughTheSoundServer
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tabulo_call_audio_test.py $<TARGET_FILE:tabulo>
                 ${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py)
set_tests_properties(Tabulo.CallAudioThroughTheSoundServer PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
# The running program's call recorded on the PBX's REC_ON: config.json names the recording server,
# the PBX's registration its credentials; the server gets the call's capture.
add_test(NAME Tabulo.CallRecordingReachesTheServer
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tabulo_call_recording_test.py $<TARGET_FILE:tabulo>
                 ${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py ${PROJECT_SOURCE_DIR}/tests/peers/putsink.py)
set_tests_properties(Tabulo.CallRecordingReachesTheServer PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
