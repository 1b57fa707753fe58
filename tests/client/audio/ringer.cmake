# The ringer service on "/ringer" behind the real webserver, with Python web applications.
tabulo_test(ringer_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ringer_service_test.cpp LIBS tabulo_audio)
target_compile_definitions(ringer_service_test PRIVATE UI_CLIENT_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/ui_client.py")
