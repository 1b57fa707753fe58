# The splitter of a byte stream of JSON objects (local sockets of the API bus and the URL handler).
target_sources(tabulo_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/json_stream.cpp)
