# A tel: link opened on the desktop until it is on its way to the running tabulo: through tabulo_intents
# beside tabulo's own desktop entry as the handler, on a virtual X server and session bus of its own
# (only where the desktop program is built).
if(TABULO_GTK)
  tabulo_bench(intents SOURCES ${CMAKE_CURRENT_LIST_DIR}/intents_bench.cpp)
  add_dependencies(bench_intents tabulo tabulo_intents)
  target_compile_definitions(bench_intents PRIVATE
    DRIVER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/intents_bench.py" TABULO_PROGRAM="$<TARGET_FILE:tabulo>"
    INTENTS_PROGRAM="$<TARGET_FILE:tabulo_intents>"
    HELPER_ENTRY="${PROJECT_SOURCE_DIR}/client/intents/com.quorvalinde.tabulo.Intents.desktop"
    TABULO_ENTRY="${PROJECT_SOURCE_DIR}/client/shell/tabulo.desktop"
    HELPER_SERVICE="${CMAKE_BINARY_DIR}/client/dbus-services/com.quorvalinde.tabulo.Intents.service"
    SCHEMA_DIR="${TABULO_SCHEMA_DIR}")
endif()
