tabulo_test(json_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/json_test.cpp LIBS tabulo_core)
tabulo_test(xml_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/xml_test.cpp LIBS tabulo_core)
