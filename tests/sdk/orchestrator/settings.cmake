tabulo_test(orchestrator_settings_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/settings_file_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sdk_data_manager_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/softphone_priority_file_test.cpp
  LIBS OrchestratorSettings)

tabulo_test(orchestrator_busylight_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bl_config_converter_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bl_config_manager_test.cpp
  LIBS OrchestratorSettings)
