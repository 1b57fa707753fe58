# The UC-One bridge's notification record.
target_link_libraries(${fuzz_target} PRIVATE UcOneBridge)
fuzz_instrument(UcOneBridge)
