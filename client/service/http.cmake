# HTTP message layer and URI parser.
target_sources(tabulo_service PRIVATE ${CMAKE_CURRENT_LIST_DIR}/httplib.cpp ${CMAKE_CURRENT_LIST_DIR}/uriparser.cpp)
