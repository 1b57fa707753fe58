# In-place JSON and XML readers and writers.
target_sources(tabulo_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/json.cpp ${CMAKE_CURRENT_LIST_DIR}/xml.cpp)
