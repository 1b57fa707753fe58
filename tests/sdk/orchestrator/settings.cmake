tabulo_test(orchestrator_settings_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/atomic_file_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sdk_data_manager_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/softphone_priority_file_test.cpp
  LIBS OrchestratorSettings)

