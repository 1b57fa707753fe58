# ICE of the media channels: STUN messages of the agent, its connectivity checks and the agent.
target_sources(tabulo_media PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ice_stun.cpp ${CMAKE_CURRENT_LIST_DIR}/ice_check.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/ice.cpp)
