# The headset fan-out, call slots, event ring and library loading.
tabulo_test(headsets_fanout_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/headset_fanout_test.cpp LIBS tabulo_headsets)
# The VSF client provider hosted by the platform audio device, against our VSF listener.
tabulo_test(headsets_holmgardia_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/holmgardia_provider_test.cpp
            LIBS tabulo_headsets tabulo_service)
target_compile_definitions(headsets_holmgardia_test PRIVATE
                           VSF_LISTENER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/vsf_listener.py")
