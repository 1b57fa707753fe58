# Text: string and encoding helpers, IP address text, IDNA, random values, the own formatting
# engine and language texts.
target_sources(
  tabulo_core
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/str.cpp
          ${CMAKE_CURRENT_LIST_DIR}/base64.cpp
          ${CMAKE_CURRENT_LIST_DIR}/format.cpp
          ${CMAKE_CURRENT_LIST_DIR}/printf_string.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ipaddr.cpp
          ${CMAKE_CURRENT_LIST_DIR}/idna.cpp
          ${CMAKE_CURRENT_LIST_DIR}/nameprep_tables.cpp
          ${CMAKE_CURRENT_LIST_DIR}/random.cpp
          ${CMAKE_CURRENT_LIST_DIR}/language.cpp)
target_link_libraries(tabulo_core PUBLIC uuid::uuid)
