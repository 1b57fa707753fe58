tabulo_test(sdk_adapters_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/finder_adapters_test.cpp
  LIBS ZoomBridge TelepoBridge EquinoxBridge SoftphoneHub KoltCallControlSdk
  RESOURCE_LOCK process_names)

# The browser call listener inside listens on its fixed ports 41081-41088.
tabulo_test(sdk_bridge_factories_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge_factories_test.cpp
  LIBS BrowserPhoneBridge IpcBridge VsfBridge SoftphoneHub KoltCallControlSdk
  RESOURCE_LOCK port_41090 process_names)

tabulo_test(sdk_zoom_bridge_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zoom_bridge_test.cpp
  LIBS ZoomBridge KoltCallControlSdk ZoomClientSdk)

tabulo_test(sdk_app_version_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_version_test.cpp
  LIBS BrowserPhoneBridge VsfBridge)
