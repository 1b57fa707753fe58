# The Mitel engine wire: the shared-memory transport beside libthrift's loopback TCP.
tabulo_bench(mitel SOURCES ${CMAKE_CURRENT_LIST_DIR}/mitel_bench.cpp LIBS TelepoBridge)
