# The makers' headset providers on the stand-in libraries of the resource folder, played by the
# simulator, and the event ring their callbacks write.
target_link_libraries(${fuzz_target} PRIVATE tabulo_headsets HeadsetLibsSim)
target_compile_definitions(${fuzz_target} PRIVATE HEADSET_RESOURCES="${CMAKE_BINARY_DIR}/client/resources")
add_dependencies(${fuzz_target} headset_libraries)
fuzz_instrument(tabulo_headsets)
fuzz_instrument(HeadsetLibsSim)
