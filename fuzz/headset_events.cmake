# The makers' headset providers on the stand-in libraries of the resource folder, played by the
# simulator, and the event ring their callbacks write.
target_link_libraries(${fuzz_target} PRIVATE tabulo_headsets HeadsetLibsSim)
target_compile_definitions(${fuzz_target} PRIVATE HEADSET_RESOURCES="${CMAKE_BINARY_DIR}/client/resources")
add_dependencies(${fuzz_target} headset_libraries)
if(fuzz_target MATCHES "^fuzz_")
  target_compile_options(tabulo_headsets PRIVATE -fsanitize=fuzzer-no-link ${fuzz_sanitizers})
  target_compile_options(HeadsetLibsSim PRIVATE -fsanitize=fuzzer-no-link)
endif()
