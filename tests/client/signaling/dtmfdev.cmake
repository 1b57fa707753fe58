# DTMF of calls; device selection, ringing and hook devices of the signaling object and its calls.
tabulo_test(signaling_call_dtmf_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/call_dtmf_test.cpp LIBS tabulo_signaling)
target_compile_definitions(signaling_call_dtmf_test PRIVATE TEST_PBX_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py")
tabulo_test(signaling_devices_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/devices_test.cpp LIBS tabulo_signaling)
target_compile_definitions(signaling_devices_test PRIVATE TEST_PBX_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py")
