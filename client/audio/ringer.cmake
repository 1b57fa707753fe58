# The ringer service on "/ringer" with its device manager over the platform ringer (the sound
# server's output devices, the sounds of the user's Documents folder and of the program's
# resources), and its start step. The resources are copied beside the program.
target_sources(tabulo_audio PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ringer_io.cpp ${CMAKE_CURRENT_LIST_DIR}/ios_ringer.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/app_client_ringer.cpp ${CMAKE_CURRENT_LIST_DIR}/ringer_start.cpp)
target_link_libraries(tabulo_audio PUBLIC tabulo_app tabulo_platform_audio)
file(COPY ${CMAKE_CURRENT_LIST_DIR}/resources/ DESTINATION ${CMAKE_BINARY_DIR}/client/resources)
