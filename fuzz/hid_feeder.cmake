# The HID report feeder's line reader, in the headset libraries' simulator.
target_link_libraries(${fuzz_target} PRIVATE HeadsetLibsSim)
fuzz_instrument(HeadsetLibsSim)
