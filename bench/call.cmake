# What users feel in a call with real media: set-up to media flowing, mouth-to-ear delay, CPU and memory per
# call and SRTP per packet, beside two baresips and two peer connections of one Chromium page.
tabulo_bench(call SOURCES ${CMAKE_CURRENT_LIST_DIR}/call_bench.cpp)
add_dependencies(bench_call tabulo bench_srtp)
target_compile_definitions(
  bench_call PRIVATE DRIVER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/call_bench.py" TABULO_PROGRAM="$<TARGET_FILE:tabulo>"
                     TESTPBX="${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py"
                     WEBRTC_PEER="${PROJECT_SOURCE_DIR}/tests/peers/webrtcpeer.py" SRTP_BENCH="$<TARGET_FILE:bench_srtp>")
