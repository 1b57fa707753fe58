# The log download's list of files.
target_sources(tabulo_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/debuglog.cpp)
