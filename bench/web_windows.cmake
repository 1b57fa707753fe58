# The web windows beside a Chromium app window on the same pages, in a virtual X server of its own:
# a click's window.open to the pop-up painted, and the memory of each process tree with the main
# window and three pop-ups (only where the windows are built).
if(TABULO_GTK)
  tabulo_bench(web_windows SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_windows_bench.cpp LIBS tabulo_shell_gtk)
  target_compile_definitions(bench_web_windows PRIVATE DRIVER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/web_windows_bench.py")
endif()
