# The platform audio device (ios_dsp): device list, units on the platform's audio system, processing
# tick, watchdog and the shell's audio entry points.
target_sources(tabulo_audio PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ios_dsp.cpp ${CMAKE_CURRENT_LIST_DIR}/ios_dsp_list.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/audio_shell.cpp)
target_link_libraries(tabulo_audio PUBLIC tabulo_platform_audio)
# The headset provider's listener must belong to this user: its owner from the kernel's socket tables.
target_link_libraries(tabulo_audio PRIVATE PeerOwner)
