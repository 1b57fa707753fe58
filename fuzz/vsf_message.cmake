# The VSF bridge's document model.
target_link_libraries(${fuzz_target} PRIVATE VsfBridge)
fuzz_instrument(VsfBridge)
