# The media websockets' description tables.
tabulo_test(media_tables_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_tables_test.cpp LIBS tabulo_medialib)
# The media service behind the real webserver with a Python web UI and scripted media sessions.
tabulo_test(media_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_service_test.cpp
                                       ${PROJECT_SOURCE_DIR}/tests/support/tls_test_util.cpp LIBS tabulo_medialib tabulo_signaling)
target_compile_definitions(media_service_test PRIVATE UI_CLIENT_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/ui_client.py")
