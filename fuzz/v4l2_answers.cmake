# The V4L2 device list of the capture stand-in.
target_link_libraries(${fuzz_target} PRIVATE tabulo_capture)
if(TABULO_FUZZ)
  target_compile_options(tabulo_capture PRIVATE -fsanitize=fuzzer-no-link ${fuzz_sanitizers})
endif()
