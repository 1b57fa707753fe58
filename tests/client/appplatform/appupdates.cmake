# Update distribution to sessions on websockets the test drives by hand.
tabulo_test(app_updates_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_updates_test.cpp LIBS tabulo_appplatform)
