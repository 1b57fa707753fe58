# The desktop program beside a Chromium app window on the same start page, in a virtual X server of
# its own: the time from start to the start page painted, and the memory of each process tree after
# idling (only where the windows are built).
if(TABULO_GTK)
  tabulo_bench(desktop SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_bench.cpp)
  add_dependencies(bench_desktop tabulo)
  target_compile_definitions(bench_desktop PRIVATE DRIVER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/desktop_bench.py"
                                                   TABULO_PROGRAM="$<TARGET_FILE:tabulo>"
                                                   SCHEMA_DIR="${TABULO_SCHEMA_DIR}")
endif()
# The desktop's hotkeys (press to event 34) and injected keystrokes beside xdotool's, on a virtual X
# server of its own.
if(TABULO_GTK)
  tabulo_bench(desktop_services SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_services_bench.cpp
               LIBS tabulo_shell_desktop_services PkgConfig::WEBKITGTK X11::Xtst)
  target_compile_definitions(bench_desktop_services PRIVATE
                             INPUT_WINDOW="${PROJECT_SOURCE_DIR}/tests/client/shell/desktop/input_window.py"
                             TABULO_SCHEMA_DIR="${TABULO_SCHEMA_DIR}")
endif()
# A notification of the core to Notify at python3-dbusmock's notification server on a private bus,
# beside notify-send with the same content on the same bus.
tabulo_bench(desktop_notifications SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_notifications_bench.cpp
             LIBS tabulo_shell_notify)
