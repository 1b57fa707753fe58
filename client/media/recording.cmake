# Call recording: the audio of a call channel as a pcap file uploaded with one chunked PUT.
target_sources(tabulo_media PRIVATE ${CMAKE_CURRENT_LIST_DIR}/media_recording.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/channel_recording.cpp)
