# Facilities of calls: the supplementary services they send and read, the PBX's control commands
# and the media commands behind them.
target_sources(
  tabulo_signaling PRIVATE ${CMAKE_CURRENT_LIST_DIR}/signaling_call_facilities.cpp
                           ${CMAKE_CURRENT_LIST_DIR}/signaling_call_media_facilities.cpp)
