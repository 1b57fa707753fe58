# The data channel's SCTP association of an application-sharing channel, carried by its owner.
target_sources(tabulo_media PRIVATE ${CMAKE_CURRENT_LIST_DIR}/sctp_rtc.cpp ${CMAKE_CURRENT_LIST_DIR}/channel_sctp.cpp)
