# The ICE checks of two media channels from Connect to conclusion, beside one check's round trip.
tabulo_bench(ice SOURCES ${CMAKE_CURRENT_LIST_DIR}/ice_bench.cpp LIBS tabulo_media)
