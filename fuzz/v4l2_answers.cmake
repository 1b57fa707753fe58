# The V4L2 device list of the capture stand-in.
target_link_libraries(${fuzz_target} PRIVATE tabulo_capture)
fuzz_instrument(tabulo_capture)
