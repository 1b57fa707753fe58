# Tasks and worker threads, files and the file helpers, the trace file reader and their helpers.
target_sources(
  tabulo_core
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/stask.cpp
          ${CMAKE_CURRENT_LIST_DIR}/stask_threads.cpp
          ${CMAKE_CURRENT_LIST_DIR}/file.cpp
          ${CMAKE_CURRENT_LIST_DIR}/file_task.cpp
          ${CMAKE_CURRENT_LIST_DIR}/fileio.cpp
          ${CMAKE_CURRENT_LIST_DIR}/path.cpp
          ${CMAKE_CURRENT_LIST_DIR}/datadir.cpp
          ${CMAKE_CURRENT_LIST_DIR}/redact.cpp
          ${CMAKE_CURRENT_LIST_DIR}/debugreadlog.cpp)
