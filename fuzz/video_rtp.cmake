# The video RTP endpoint's receive watch and the decoders' frame reassembly.
target_link_libraries(${fuzz_target} PRIVATE tabulo_video)
fuzz_instrument(tabulo_video)
