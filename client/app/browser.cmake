# The client main object: configuration file, external apps, registration check, platform bridging.
target_sources(tabulo_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/browser.cpp)
# The platform's entry points into the core.
target_sources(tabulo_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/phone.cpp)
