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

tabulo_test(sdk_vsf_bridge_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vsf_bridge_test.cpp
  LIBS VsfBridge KoltCallControlSdk Boost::headers)
target_compile_definitions(sdk_vsf_bridge_test PRIVATE
  VSF_PEER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/vsf_peer.py")

# The service program with VSF clients, driven through the simulator's control socket: on the UI port
# 41090 unless the test has a network namespace of its own.
add_executable(sdk_koltsdk_vsf_test ${CMAKE_CURRENT_LIST_DIR}/koltsdk_vsf_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/netns_main.cpp)
target_link_libraries(sdk_koltsdk_vsf_test PRIVATE GTest::gtest Threads::Threads Boost::headers)
target_compile_definitions(sdk_koltsdk_vsf_test PRIVATE KOLTSDK_PROGRAM="$<TARGET_FILE:KOLTSDK>"
  VSF_PEER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/vsf_peer.py" VSF_FLOOD_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/vsf_flood.py")
target_include_directories(sdk_koltsdk_vsf_test PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(sdk_koltsdk_vsf_test KOLTSDK)
foreach(name ClientsLogInAndSeeTheEndOfTheService ATakenPortMovesTheListenerWhereClientsReachIt
        SystemInformationComesFromTheApplicationBundle APeerOfAnotherUserIsClosedUnanswered
        AConnectionWithoutAThreadIsRefusedAndTheOthersAreServed)
  add_test(NAME KoltsdkVsfTest.${name} COMMAND sdk_koltsdk_vsf_test --gtest_filter=KoltsdkVsfTest.${name})
  set_tests_properties(KoltsdkVsfTest.${name} PROPERTIES TIMEOUT 120 RESOURCE_LOCK "port_41090;process_names")
endforeach()

tabulo_test(sdk_vsf_cutter_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vsf_document_cutter_test.cpp
  LIBS VsfBridge)
