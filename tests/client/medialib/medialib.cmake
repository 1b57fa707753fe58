# The media websockets' description tables.
tabulo_test(media_tables_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_tables_test.cpp LIBS tabulo_medialib)
