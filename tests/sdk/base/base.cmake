tabulo_test(sdk_base_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/path_provider_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/posix_io_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/atomic_file_test.cpp
  LIBS ServiceBase)
