# The signaling service and object, the PBX connection, the registration with its dial plan, the
# updates and the "/signaling" sessions.
target_sources(
  tabulo_signaling
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/signaling.cpp ${CMAKE_CURRENT_LIST_DIR}/signaling_client.cpp
          ${CMAKE_CURRENT_LIST_DIR}/signaling_registration.cpp ${CMAKE_CURRENT_LIST_DIR}/dialplan.cpp
          ${CMAKE_CURRENT_LIST_DIR}/signaling_updates.cpp ${CMAKE_CURRENT_LIST_DIR}/signaling_session.cpp)
# Start-up's step for the media service and signaling.
target_sources(tabulo_signaling PRIVATE ${CMAKE_CURRENT_LIST_DIR}/signaling_start.cpp)
