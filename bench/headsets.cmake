# The headset providers' hand-over from library threads: the event ring with 1 and 3 writers beside a
# mutex and deque woken through an eventfd; a simulated headset press to HookKeyReceived beside a
# loopback TCP round trip.
tabulo_bench(headsets SOURCES ${CMAKE_CURRENT_LIST_DIR}/headsets_bench.cpp LIBS tabulo_headsets HeadsetLibsSim)
target_compile_definitions(bench_headsets PRIVATE HEADSET_RESOURCES="${CMAKE_BINARY_DIR}/client/resources")
