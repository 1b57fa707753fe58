# SRTP protect and unprotect per packet: ours (instructions and portable code) beside libsrtp2.
tabulo_bench(srtp SOURCES ${CMAKE_CURRENT_LIST_DIR}/srtp_bench.cpp LIBS tabulo_media PkgConfig::LIBSRTP2)
