# The data channel's association: 64 KiB messages ours to usrsctp beside usrsctp to usrsctp over the
# same in-process link; CRC32c throughput.
tabulo_bench(sctp SOURCES ${CMAKE_CURRENT_LIST_DIR}/sctp_bench.cpp LIBS tabulo_media PkgConfig::USRSCTP)
