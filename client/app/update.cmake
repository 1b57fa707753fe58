# The update service: the client API consumer, the store's software list and the package download.
target_sources(tabulo_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/update_service.cpp)
