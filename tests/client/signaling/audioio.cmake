# The signaling object over the real audio device manager and a scripted platform device.
tabulo_test(signaling_audio_io_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_io_devices_test.cpp LIBS tabulo_signaling)
target_compile_definitions(signaling_audio_io_test PRIVATE TEST_PBX_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py")
# A call's audio end to end through the test PBX's peer, which records what it receives.
tabulo_test(signaling_audio_io_media_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_io_media_test.cpp
            ${PROJECT_SOURCE_DIR}/tests/support/spandsp_ref.cpp LIBS tabulo_signaling PkgConfig::SPANDSP)
target_compile_definitions(signaling_audio_io_media_test PRIVATE TEST_PBX_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py"
                           QUALITY_SCRIPT="${PROJECT_SOURCE_DIR}/tests/client/audio/quality.py")
