# The desktop program: the restart policy as a table, the delegate in this process (its tune lists) with a
# core that never answers, and the program itself on a virtual X server with a session bus of its own
# (only where the windows are built).
if(TABULO_GTK)
  tabulo_test(shell_desktop_test
    SOURCES ${PROJECT_SOURCE_DIR}/tests/client/shell/gtk/gtk_test_main.cpp ${CMAKE_CURRENT_LIST_DIR}/desktop_test.cpp
    LIBS tabulo_shell_desktop)
  target_compile_definitions(shell_desktop_test PRIVATE TABULO_SCHEMA_DIR="${TABULO_SCHEMA_DIR}"
                                                        TABULO_PROGRAM="$<TARGET_FILE:tabulo>"
                                                        TABULO_BUILD_DIR="${CMAKE_BINARY_DIR}"
                                                        PUSH_MAKER="${CMAKE_CURRENT_LIST_DIR}/push_maker.py")
  # the installed tree of the window layout test holds the programs (and the intents helper)
  add_dependencies(shell_desktop_test tabulo tabulo-headless tabulo_intents)
  if(TABULO_SANITIZE)
    target_compile_options(shell_desktop_test PRIVATE -fno-sanitize=vptr)
  endif()
  # USB cameras on a umockdev testbed (the test runs itself again with umockdev's library preloaded).
  pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)
  # The desktop's services on a virtual X server with python3-dbusmock's logind and screen saver on
  # private buses, a window of python3-gi that records injected input, gnome-keyring; a program of its
  # own (the GTK session's caches).
  tabulo_test(shell_desktop_services_test
    SOURCES ${PROJECT_SOURCE_DIR}/tests/client/shell/gtk/gtk_test_main.cpp ${CMAKE_CURRENT_LIST_DIR}/desktop_services_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/usb_cameras_test.cpp
    LIBS tabulo_shell_desktop_services PkgConfig::WEBKITGTK PkgConfig::UMOCKDEV)
  target_compile_definitions(shell_desktop_services_test PRIVATE TABULO_SCHEMA_DIR="${TABULO_SCHEMA_DIR}"
                                                                 INPUT_WINDOW="${CMAKE_CURRENT_LIST_DIR}/input_window.py")
endif()
# The desktop notification centre against python3-dbusmock's notification server on a private bus, with
# images from a local HTTP server of the test; the push messages' reading against the test's push maker;
# call pushes against the scripted call interface on the test clock;
# the activity rules driving the delegate's lists. One program of its own: GLib's per-process state is
# not a leak.
tabulo_test(shell_desktop_notifications_test
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/notifications_test.cpp ${CMAKE_CURRENT_LIST_DIR}/push_payload_test.cpp
                    ${CMAKE_CURRENT_LIST_DIR}/push_handler_test.cpp ${CMAKE_CURRENT_LIST_DIR}/push_calls_test.cpp
            LIBS tabulo_shell_notify tabulo_shell_desktop_services tabulo_shell_bridge)
target_compile_definitions(shell_desktop_notifications_test PRIVATE IMAGE_SERVER="${CMAKE_CURRENT_LIST_DIR}/image_server.py"
                                                                    PUSH_MAKER="${CMAKE_CURRENT_LIST_DIR}/push_maker.py")
# The desktop's readings of settings, hotkey texts, badge sums and away checks (the away checks on the
# shell's timers with the test clock).
tabulo_test(shell_desktop_commands_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_commands_test.cpp
            LIBS tabulo_shell_desktop_services)
# Numbers, links of the program's schemes, the hook state of calls and ringtone files (no display).
tabulo_test(shell_desktop_links_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/links_test.cpp LIBS tabulo_shell_links)
# Reachability over GIO's network monitors: python3-dbusmock's NetworkManager on a private system bus and
# a veth pair in a network namespace; the rules on the shell timers' test clock.
tabulo_test(shell_reachability_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/reachability_test.cpp
            LIBS tabulo_shell_desktop_services)
# Activity, staying active (python3-dbusmock's StatusNotifierWatcher as tray host), toasts and mailing the
# logs (python3-dbusmock's Email portal, xdg-email) on a virtual X server with openbox.
if(TABULO_GTK)
  tabulo_test(shell_stay_active_test
    SOURCES ${PROJECT_SOURCE_DIR}/tests/client/shell/gtk/gtk_test_main.cpp ${CMAKE_CURRENT_LIST_DIR}/stay_active_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/log_export_test.cpp
    LIBS tabulo_shell_desktop)
  target_compile_definitions(shell_stay_active_test PRIVATE TABULO_SCHEMA_DIR="${TABULO_SCHEMA_DIR}")
  if(TABULO_SANITIZE)
    target_compile_options(shell_stay_active_test PRIVATE -fno-sanitize=vptr)
  endif()
endif()
