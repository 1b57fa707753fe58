# The ringer service on "/ringer" with its device manager over the platform ringer, and its start
# step.
target_sources(tabulo_audio PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ringer_io.cpp ${CMAKE_CURRENT_LIST_DIR}/app_client_ringer.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/ringer_start.cpp)
target_link_libraries(tabulo_audio PUBLIC tabulo_app tabulo_ringer_platform)
