# The desktop program's trace files: capture, collection, rotation, and the journal mode on journal
# files made by systemd-journal-remote.
tabulo_test(shell_trace_files_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/trace_files_test.cpp LIBS tabulo_shell_trace)
