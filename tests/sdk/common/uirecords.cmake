tabulo_test(sdk_common_uirecords_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_records_test.cpp LIBS UiRecords)
