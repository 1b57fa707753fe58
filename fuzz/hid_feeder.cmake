# The HID report feeder's line reader, in the headset libraries' simulator.
target_link_libraries(${fuzz_target} PRIVATE HeadsetLibsSim)
if(TABULO_FUZZ)
  target_compile_options(HeadsetLibsSim PRIVATE -fsanitize=fuzzer-no-link ${fuzz_sanitizers})
endif()
