# The browser phone bridge: adapters and listeners in process against the device library's simulator.
tabulo_test(sdk_browserphone_adapter_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/browserphone_adapter_test.cpp
  LIBS BrowserPhoneBridge KoltCallControlSdk)
set_target_properties(sdk_browserphone_adapter_test PROPERTIES CXX_STANDARD 17)
target_include_directories(sdk_browserphone_adapter_test PRIVATE ${PROJECT_SOURCE_DIR})

# The factory with its browser call listener on the fixed ports 41081-41088, and Python softphones.
tabulo_test(sdk_browserphone_factory_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wbsf_factory_test.cpp
  LIBS BrowserPhoneBridge KoltCallControlSdk
  RESOURCE_LOCK port_41090)
set_target_properties(sdk_browserphone_factory_test PROPERTIES CXX_STANDARD 17)
target_include_directories(sdk_browserphone_factory_test PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(sdk_browserphone_factory_test PRIVATE
  WSS_PEER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/support/wss_peer.py")
