# The synthetic cameras of the capture stand-in.
target_link_libraries(${fuzz_target} PRIVATE tabulo_capture)
