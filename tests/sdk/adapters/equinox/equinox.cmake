# The Equinox bridge: the Avaya JSON vocabulary, and the whole bridge against the device library's
# simulator and a peer playing the Avaya client (machine-wide process names: process_names).
tabulo_test(sdk_equinox_json_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/equinox_json_test.cpp
  LIBS EquinoxBridge)

tabulo_test(sdk_equinox_bridge_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/equinox_bridge_test.cpp
  LIBS EquinoxBridge SoftphoneHub KoltCallControlSdk
  RESOURCE_LOCK port_41090 process_names)
target_compile_definitions(sdk_equinox_bridge_test PRIVATE
  AVAYA_CLIENT_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/avaya_client.py")

tabulo_test(sdk_equinox_listener_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/equinox_listener_test.cpp
  LIBS EquinoxBridge)
