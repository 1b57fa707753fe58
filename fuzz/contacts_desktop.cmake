# A person of the desktop's address books.
target_link_libraries(${fuzz_target} PRIVATE tabulo_contacts)
fuzz_instrument(tabulo_contacts)
