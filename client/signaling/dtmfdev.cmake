# DTMF of calls, device selection, ringing and hook devices; the hook keys' entry point.
target_sources(
  tabulo_signaling
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/signaling_call_devices.cpp ${CMAKE_CURRENT_LIST_DIR}/signaling_call_dtmf.cpp
          ${CMAKE_CURRENT_LIST_DIR}/signaling_devices.cpp ${CMAKE_CURRENT_LIST_DIR}/signaling_hook_keys.cpp)
