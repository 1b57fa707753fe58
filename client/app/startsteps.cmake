# The start steps of the services above the client core.
target_sources(tabulo_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/start_steps.cpp)
