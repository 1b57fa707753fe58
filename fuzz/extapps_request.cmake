# The external apps client and the contact providers: requests of the web applications.
target_link_libraries(${fuzz_target} PRIVATE tabulo_app)
# Coverage for their code, which lives in the client core's library.
fuzz_instrument(tabulo_app)
