# The manager link of app services.
target_link_libraries(${fuzz_target} PRIVATE tabulo_appservice)
