# The STUN messages of the ICE agent.
tabulo_test(media_ice_stun_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ice_stun_test.cpp LIBS tabulo_media)
