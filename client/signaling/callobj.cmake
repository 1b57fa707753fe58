# Calls: the call object with its states and timers, its messages and tones, its monitors.
target_sources(
  tabulo_signaling PRIVATE ${CMAKE_CURRENT_LIST_DIR}/signaling_call.cpp ${CMAKE_CURRENT_LIST_DIR}/signaling_call_messages.cpp)
