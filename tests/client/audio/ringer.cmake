# The ringer service on "/ringer" behind the real webserver, with Python web applications.
tabulo_test(ringer_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ringer_service_test.cpp LIBS tabulo_audio)
target_compile_definitions(ringer_service_test PRIVATE UI_CLIENT_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/ui_client.py")
# The ringer device manager over the platform ringer on the scripted audio system, and the
# platform ringer's lists and devices.
tabulo_test(ringer_io_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ringer_io_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ios_ringer_test.cpp
            LIBS tabulo_audio PkgConfig::SNDFILE)
# The platform ringer on a private sound server (tests/support/pulse_daemon.h).
tabulo_test(ios_ringer_pulse_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ios_ringer_pulse_test.cpp
            LIBS tabulo_audio PkgConfig::SNDFILE)
# The ringer end to end: the running program on a private sound server, a web application on
# "/ringer" and a call of the test PBX.
add_test(NAME Tabulo.RingerRingsTheChosenSink
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tabulo_ringer_test.py $<TARGET_FILE:tabulo>
                 ${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py)
set_tests_properties(Tabulo.RingerRingsTheChosenSink PROPERTIES TIMEOUT 180)
