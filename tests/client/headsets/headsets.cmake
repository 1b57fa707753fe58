# The headset fan-out, call slots, event ring and library loading.
tabulo_test(headsets_fanout_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/headset_fanout_test.cpp LIBS tabulo_headsets)
