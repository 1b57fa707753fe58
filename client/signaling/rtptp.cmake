# Remote call control's announcement download, and the RTP test points.
target_sources(tabulo_signaling PRIVATE ${CMAKE_CURRENT_LIST_DIR}/signaling_rcc_http_client.cpp)
target_sources(tabulo_signaling PRIVATE ${CMAKE_CURRENT_LIST_DIR}/signaling_rtptp.cpp)
