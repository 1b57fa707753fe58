# The decoders' frame reassembly from RTP payloads, beside a coder that keeps the frames.
tabulo_test(video_decoder_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_decoder_test.cpp LIBS tabulo_video)
