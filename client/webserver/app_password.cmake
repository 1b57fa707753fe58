# The transport form of the service password between the client core and the webserver.
target_sources(tabulo_webserver PRIVATE ${CMAKE_CURRENT_LIST_DIR}/app_password.cpp)
