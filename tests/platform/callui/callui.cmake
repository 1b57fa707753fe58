# The scripted system call interface: what it records, its errors, the order of its answers and actions,
# and nothing for a dropped provider.
tabulo_test(callui_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/scripted_call_interface_test.cpp LIBS tabulo_callui)
