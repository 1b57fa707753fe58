# Facilities of calls and the PBX's control commands against the test PBX.
tabulo_test(signaling_call_facilities_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/call_facilities_test.cpp
            LIBS tabulo_signaling)
target_compile_definitions(signaling_call_facilities_test
                           PRIVATE TEST_PBX_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py")
