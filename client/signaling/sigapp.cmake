# The signaling app: credentials, early calls, call reports as notifications, the PBX's phone,
# lookup and avatar APIs; and the call actions of the native call interface.
target_sources(
  tabulo_signaling
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/signaling_app.cpp
          ${CMAKE_CURRENT_LIST_DIR}/signaling_app_phone_apps.cpp
          ${CMAKE_CURRENT_LIST_DIR}/signaling_api_phone_consumer.cpp
          ${CMAKE_CURRENT_LIST_DIR}/signaling_api_lookup_consumer.cpp
          ${CMAKE_CURRENT_LIST_DIR}/signaling_api_avatar_consumer.cpp
          ${CMAKE_CURRENT_LIST_DIR}/signaling_phone.cpp)
