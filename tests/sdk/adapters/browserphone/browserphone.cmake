# The browser phone bridge: adapters and listeners in process against the device library's simulator.
tabulo_test(sdk_browserphone_adapter_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/browserphone_adapter_test.cpp
  LIBS BrowserPhoneBridge KoltCallControlSdk)
set_target_properties(sdk_browserphone_adapter_test PROPERTIES CXX_STANDARD 17)
target_include_directories(sdk_browserphone_adapter_test PRIVATE ${PROJECT_SOURCE_DIR})
