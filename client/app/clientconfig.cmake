# The client configuration: self-persisting items with administrator locks, and the credential store
# that keeps their secrets out of the file.
target_sources(tabulo_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/clientconfig.cpp)
target_link_libraries(tabulo_app PUBLIC tabulo_credstore)
