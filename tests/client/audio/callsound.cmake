# The far end's reference coders for the call tests (spandsp, bcg729, libopus; ffmpeg's own decoders).
add_executable(ref_coder ${PROJECT_SOURCE_DIR}/tests/support/ref_coder.cpp ${PROJECT_SOURCE_DIR}/tests/support/spandsp_ref.cpp)
target_include_directories(ref_coder PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(ref_coder PRIVATE PkgConfig::SPANDSP PkgConfig::BCG729 PkgConfig::OPUS PkgConfig::AVCODEC)
# The running program in calls on a sound server of the test, measured at both ends: the levels of
# every coder both ways, the call-progress tones on the speaker, a call with a dead microphone.
add_test(NAME Tabulo.CallsSoundRight
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tabulo_call_sound_test.py $<TARGET_FILE:tabulo>
                 ${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py $<TARGET_FILE:ref_coder>)
set_tests_properties(Tabulo.CallsSoundRight PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
