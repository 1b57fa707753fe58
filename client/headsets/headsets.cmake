# The fan-out over the four providers, what they share (call slots, device tables, event ring, library
# loading), the three makers' providers and the VSF client of the headset service.
target_sources(tabulo_headsets PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/headset_common.cpp ${CMAKE_CURRENT_LIST_DIR}/headset_event_ring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vendor_library.cpp ${CMAKE_CURRENT_LIST_DIR}/yealink_headset_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jabra_headset_provider.cpp ${CMAKE_CURRENT_LIST_DIR}/plantronics_headset_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/headset_fanout.cpp ${CMAKE_CURRENT_LIST_DIR}/headset_shell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/holmgardia_headset_provider.cpp)
target_link_libraries(tabulo_headsets PUBLIC ${CMAKE_DL_LIBS})
# The stand-ins of the makers' libraries go into the resource folder beside the program.
add_dependencies(tabulo_headsets headset_libraries)
