# Remote call control: the "RCC" API of the "/signaling" sessions, its users and calls.
target_sources(
  tabulo_signaling PRIVATE ${CMAKE_CURRENT_LIST_DIR}/signaling_rcc_session.cpp
                           ${CMAKE_CURRENT_LIST_DIR}/signaling_rcc_call.cpp ${CMAKE_CURRENT_LIST_DIR}/signaling_rcc_callops.cpp)
