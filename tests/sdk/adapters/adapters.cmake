tabulo_test(sdk_adapters_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/finder_adapters_test.cpp
  LIBS ZoomBridge TelepoBridge EquinoxBridge UcOneBridge SoftphoneHub KoltCallControlSdk)

tabulo_test(sdk_bridge_factories_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge_factories_test.cpp
  LIBS BrowserPhoneBridge IpcBridge VsfBridge SoftphoneHub KoltCallControlSdk)

tabulo_test(sdk_zoom_bridge_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zoom_bridge_test.cpp
  LIBS ZoomBridge KoltCallControlSdk ZoomClientSdk)

tabulo_test(sdk_app_version_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_version_test.cpp
  LIBS BrowserPhoneBridge VsfBridge)
