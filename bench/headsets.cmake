# The headset providers' hand-over from library threads: the event ring with 1 and 3 writers beside a
# mutex and deque woken through an eventfd; a simulated headset press to HookKeyReceived beside a
# loopback TCP round trip.
tabulo_bench(headsets SOURCES ${CMAKE_CURRENT_LIST_DIR}/headsets_bench.cpp LIBS tabulo_headsets HeadsetLibsSim)
target_compile_definitions(bench_headsets PRIVATE HEADSET_RESOURCES="${CMAKE_BINARY_DIR}/client/resources")
# What users feel: a press of the simulated headset's Mute through the service KOLTSDK to the hook key
# in the running program, beside the same documents there and back over loopback TCP.
tabulo_bench(headset_press SOURCES ${CMAKE_CURRENT_LIST_DIR}/headset_press_bench.cpp)
add_dependencies(bench_headset_press tabulo KOLTSDK)
target_compile_definitions(bench_headset_press PRIVATE DRIVER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/headset_press_bench.py"
                                                       TABULO_PROGRAM="$<TARGET_FILE:tabulo>"
                                                       KOLTSDK_PROGRAM="$<TARGET_FILE:KOLTSDK>")
