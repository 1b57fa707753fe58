# RTP send and receive through two media channels over a UDP pair beside bare sendto/recvfrom of the
# same datagrams.
tabulo_bench(media SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_bench.cpp LIBS tabulo_media)
