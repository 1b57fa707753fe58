# The fan-out over the four providers, what they share (call slots, event ring, library loading) and
# the VSF client of the headset service.
target_sources(tabulo_headsets PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/headset_common.cpp ${CMAKE_CURRENT_LIST_DIR}/headset_event_ring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vendor_library.cpp ${CMAKE_CURRENT_LIST_DIR}/vendor_providers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/headset_fanout.cpp ${CMAKE_CURRENT_LIST_DIR}/headset_shell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/holmgardia_headset_provider.cpp)
target_link_libraries(tabulo_headsets PUBLIC ${CMAKE_DL_LIBS})
