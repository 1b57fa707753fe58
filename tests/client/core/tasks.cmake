tabulo_test(stask_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/stask_test.cpp LIBS tabulo_core)
tabulo_test(file_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_test.cpp LIBS tabulo_core)
tabulo_test(path_redact_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/path_redact_test.cpp LIBS tabulo_core)
tabulo_test(fileio_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/fileio_test.cpp LIBS tabulo_core)
