# HTTP message layer and URI parser.
tabulo_test(http_message_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/httplib_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/uriparser_test.cpp LIBS tabulo_service)
