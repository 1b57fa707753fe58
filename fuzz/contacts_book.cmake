# The address book of this platform.
target_link_libraries(${fuzz_target} PRIVATE tabulo_contacts)
fuzz_instrument(tabulo_contacts)
