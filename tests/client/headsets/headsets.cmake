# The headset fan-out, call slots, event ring and library loading.
tabulo_test(headsets_fanout_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/headset_fanout_test.cpp LIBS tabulo_headsets)
# The VSF client provider hosted by the platform audio device, against our VSF listener.
tabulo_test(headsets_holmgardia_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/holmgardia_provider_test.cpp
            LIBS tabulo_headsets tabulo_service)
target_compile_definitions(headsets_holmgardia_test PRIVATE
                           VSF_LISTENER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/vsf_listener.py")
# The running program with the headset service as its peer: login, a call to the headset, its buttons
# back to the call, and a restart of the service.
add_test(NAME Tabulo.HeadsetServiceDrivesCalls
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tabulo_koltsdk_test.py $<TARGET_FILE:tabulo>
                 ${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py $<TARGET_FILE:KOLTSDK>)
set_tests_properties(Tabulo.HeadsetServiceDrivesCalls PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77)
# The makers' providers on the stand-in libraries of the resource folder, played by the simulator.
tabulo_test(headsets_vendor_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vendor_providers_test.cpp
            LIBS tabulo_headsets HeadsetLibsSim)
target_compile_definitions(headsets_vendor_test PRIVATE HEADSET_RESOURCES="${CMAKE_BINARY_DIR}/client/resources")
add_dependencies(headsets_vendor_test headset_libraries)
# The running program with a Yealink headset: its audio devices on a sound server of the test, its twin
# plugged in through the HID report feeder; a PBX call announced, answered, muted and ended from it.
add_test(NAME Tabulo.YealinkHeadsetDrivesCalls
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tabulo_yealink_test.py $<TARGET_FILE:tabulo>
                 ${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py)
set_tests_properties(Tabulo.YealinkHeadsetDrivesCalls PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77)
