# The VSF bridge: its document model and vocabulary, the connection and event writer, and the
# call-control listener against the device library's simulator and a VSF client peer.
tabulo_test(sdk_vsf_message_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/xml_message_object_test.cpp
  LIBS VsfBridge)

tabulo_test(sdk_vsf_connection_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vsf_connection_test.cpp
  LIBS VsfBridge Boost::headers)
target_compile_definitions(sdk_vsf_connection_test PRIVATE
  VSF_PEER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/vsf_peer.py")

tabulo_test(sdk_vsf_listener_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/call_control_listener_test.cpp
  LIBS VsfBridge KoltCallControlSdk Boost::headers)
target_compile_definitions(sdk_vsf_listener_test PRIVATE
  VSF_PEER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/vsf_peer.py")
