tabulo_test(callcontrol_device_library_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_library_test.cpp
            LIBS KoltCallControlSdk)

tabulo_test(callcontrol_control_socket_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/control_socket_test.cpp
            LIBS KoltCallControlSdk ServiceBase)
