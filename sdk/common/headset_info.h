#pragma once

#include <string>

namespace kolt_sdk {

// One connected headset or busylight as handed to the UI side.
struct HeadsetInfo {
    std::string name;           // product name, shown as "HSName"
    std::string devicePath;     // "VID_<vendor>&PID_00<product>", ids in lower-case hex
    std::string deviceInstance; // the device library's instance id, shown as "DeviceInstance"
    bool dualSoftphoneSupport = false;
};

} // namespace kolt_sdk
