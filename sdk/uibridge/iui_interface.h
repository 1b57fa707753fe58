#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/common/common_utilities.h"
#include "sdk/common/headset_info.h"

namespace kolt_sdk {

// One "setCCSettings" request on its way to the orchestrator, and the orchestrator's answer.
struct UICCSettingsDetails {
    std::string m_defaultSP;  // "None" for no default; empty when the request does not name one
    int32_t m_audioMode = -1; // 1 on, 0 off, -1 not given or not recognised
    std::string m_result;     // JSON object text with the outcome per setting; empty when none was written
};

} // namespace kolt_sdk

namespace kolt_sdk::uibridge {

// What the UI bridge asks of the orchestrator while it answers the clients' requests.
class IUIInterface {
public:
    virtual ~IUIInterface() = default;

    virtual void GetConnectedHSList(std::vector<HeadsetInfo>& headsets) = 0;
    // The busylight settings JSON of the request; returns the result object's text, or empty.
    virtual std::string SetBLConfig(const std::string& settings) = 0;
    virtual std::string GetBLConfig() const = 0;
    // Returns the presence word the busylight shows and fills deviceInstance with its device.
    virtual std::string GetBLCurrentState(std::string& deviceInstance) const = 0;
    virtual std::string NotifyDeviceUpgrade(const std::string& request) = 0;
    virtual void NotifyDeviceState(const std::string& deviceInstance, const std::string& state) = 0;
    virtual void GetCCSettingsFromUI(std::shared_ptr<UICCSettingsDetails> settings) = 0;
    virtual void SendAvailableSPListToUI(common_utils::SoftphoneInfoList& softphones) = 0;
    virtual void SendCCSettingsToUI(std::string& settings) = 0;
    // The text SendCCSettingsToUI just filled; the orchestrator may announce changed settings.
    virtual void GetCCSettings(std::string& settings) = 0;
    virtual void GetApplicationState(std::string& state) = 0;
};

} // namespace kolt_sdk::uibridge
