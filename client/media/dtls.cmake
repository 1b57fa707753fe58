# DTLS with the SRTP key export of one media component, over the TLS layer's memory buffers.
target_sources(tabulo_media PRIVATE ${CMAKE_CURRENT_LIST_DIR}/dtls.cpp)
