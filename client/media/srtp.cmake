# SRTP and SRTCP of one direction of a media component, on the core's AES and SHA-1.
target_sources(tabulo_media PRIVATE ${CMAKE_CURRENT_LIST_DIR}/srtp_session.cpp)
