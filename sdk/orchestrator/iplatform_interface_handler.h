#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sdk/common/headset_info.h"
#include "sdk/orchestrator/bl_config_defs.h"

namespace kolt_sdk::orchestrator {

class IUIInterfaceHandler;
class ISoftphoneHubHandler;

// The orchestrator's side of the device platform: busylight settings, default softphone, audio mode and
// device upgrades go to the device library; connected devices, the application state and the busylight
// state come back from it.
class IPlatformInterfaceHandler {
public:
    virtual ~IPlatformInterfaceHandler() = default;

    // An empty pointer is refused and the earlier handler kept.
    virtual void SetUIInterfaceHandler(std::shared_ptr<IUIInterfaceHandler> handler) = 0;
    virtual void SetSoftphoneHubHandler(std::shared_ptr<ISoftphoneHubHandler> handler) = 0;
    // "Idle" while no call is active; empty without a device platform.
    virtual std::string GetApplicationState() const = 0;
    virtual std::vector<HeadsetInfo> GetConnectedHSList() const = 0;
    virtual std::vector<HeadsetInfo> GetConnectedBLList() const = 0;
    virtual void SetBLConfig(const BLConfigValues& settings, bool ringtonePreview) = 0;
    // The state the busylight shows; deviceInstance is set to the device of the softphone it came from.
    virtual std::string GetBLPresenceState(std::string& deviceInstance) const = 0;
    virtual void NotifyDeviceUpgrade(DeviceUpgrade kind, bool underWay, const std::string& deviceInstance) = 0;
    virtual void SetDefaultSoftphone(const std::string& softphoneName) = 0;
    virtual void SetAudioMode(bool on) = 0;
    // Deletes the device platform (no device events after it) and lets go of the UI handler and the log.
    virtual void ResetPlatformInterfaceHandler() = 0;
};

} // namespace kolt_sdk::orchestrator
