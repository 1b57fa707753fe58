# The stream containers of the web page's player: fragmented MP4 of H.264, WebM of VP8 and VP9.
target_sources(tabulo_video PRIVATE ${CMAKE_CURRENT_LIST_DIR}/media_container.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/mp4_container.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/webm_container.cpp)
