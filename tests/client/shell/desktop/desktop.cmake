# The desktop program: the restart policy as a table, the delegate in this process (its tune lists) with a
# core that never answers, and the program itself on a virtual X server with a session bus of its own
# (only where the windows are built).
if(TABULO_GTK)
  tabulo_test(shell_desktop_test
    SOURCES ${PROJECT_SOURCE_DIR}/tests/client/shell/gtk/gtk_test_main.cpp ${CMAKE_CURRENT_LIST_DIR}/desktop_test.cpp
    LIBS tabulo_shell_desktop)
  target_compile_definitions(shell_desktop_test PRIVATE TABULO_SCHEMA_DIR="${TABULO_SCHEMA_DIR}"
                                                        TABULO_PROGRAM="$<TARGET_FILE:tabulo>")
  add_dependencies(shell_desktop_test tabulo)
  if(TABULO_SANITIZE)
    target_compile_options(shell_desktop_test PRIVATE -fno-sanitize=vptr)
  endif()
endif()
