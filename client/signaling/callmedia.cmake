# The media side of calls: coder table, negotiation, media sessions and their events.
target_sources(tabulo_signaling PRIVATE ${CMAKE_CURRENT_LIST_DIR}/signaling_codecs.cpp)
target_sources(tabulo_signaling PRIVATE ${CMAKE_CURRENT_LIST_DIR}/signaling_call_media.cpp)
