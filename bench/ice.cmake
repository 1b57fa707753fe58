# The ICE checks of two media channels from Connect to conclusion, beside one check's round trip.
tabulo_bench(ice SOURCES ${CMAKE_CURRENT_LIST_DIR}/ice_bench.cpp LIBS tabulo_media)
# Test bed: our session's checks against a browser beside two peer connections of its page.
tabulo_bench(ice_browser SOURCES ${CMAKE_CURRENT_LIST_DIR}/ice_browser_bench.cpp ${PROJECT_SOURCE_DIR}/tests/support/tls_test_util.cpp
             LIBS tabulo_media GTest::gtest)
target_compile_definitions(bench_ice_browser PRIVATE WEBRTC_PEER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/webrtcpeer.py")
