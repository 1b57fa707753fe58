# The desktop's hotkey texts and USB locations: the toolkit-free readings compiled in.
target_sources(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR}/client/shell/desktop/desktop_commands.cpp
                                      ${PROJECT_SOURCE_DIR}/client/shell/desktop/usb_cameras.cpp)
pkg_check_modules(FUZZ_UDEV REQUIRED IMPORTED_TARGET libudev)
target_link_libraries(${fuzz_target} PRIVATE tabulo_shell_bridge PkgConfig::FUZZ_UDEV)
