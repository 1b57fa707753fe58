# The URL handler: tel:, sip:, im: and app URIs as launcher API calls, and its local socket.
target_sources(tabulo_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/url_handler.cpp)
