# tabulo_intents on a session bus of the test that starts it and tabulo (on a virtual X server) from their
# service files, its call requests, and the headless control socket without a bus (only where the
# desktop program is built).
if(TABULO_GTK)
  pkg_check_modules(INTENTS_TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  tabulo_test(intents_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/intents_test.cpp LIBS PkgConfig::INTENTS_TEST_GIO)
  target_compile_definitions(intents_test PRIVATE
    TABULO_PROGRAM="$<TARGET_FILE:tabulo>" TABULO_HEADLESS="$<TARGET_FILE:tabulo-headless>" INTENTS_PROGRAM="$<TARGET_FILE:tabulo_intents>"
    TABULO_SCHEMA_DIR="${TABULO_SCHEMA_DIR}" APP_PEER="${CMAKE_CURRENT_LIST_DIR}/app_peer.py"
    INTENTS_DESKTOP_FILE="${PROJECT_SOURCE_DIR}/client/intents/com.quorvalinde.tabulo.Intents.desktop"
    INTENTS_SERVICE_FILE="${CMAKE_BINARY_DIR}/client/dbus-services/com.quorvalinde.tabulo.Intents.service")
  target_include_directories(intents_test PRIVATE ${PROJECT_SOURCE_DIR})
  add_dependencies(intents_test tabulo tabulo-headless tabulo_intents)
endif()
