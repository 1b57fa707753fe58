tabulo_test(
  core_text_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/str_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/format_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ipaddr_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/idna_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/random_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/language_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/debug_own_test.cpp
  LIBS tabulo_core)
