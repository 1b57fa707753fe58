#pragma once

#include <string>
#include <vector>

#include "sdk/common/headset_info.h"
#include "sdk/common/ui_records.h"

namespace kolt_sdk::uibridge {

// Notifications to the UI clients, and the listener's start and stop.
class INativeUI {
public:
    virtual ~INativeUI() = default;

    virtual bool StartUIListener(std::string& error) = 0;
    virtual void StopUIListener() = 0;
    virtual void HSIconStateChanged(UiRecords::HSIconState state) = 0;
    virtual void CCSettingsChanged(const std::string& settings) = 0;
    virtual void KBLSettingsChanged(const std::string& settings) = 0;
    virtual void SoftphoneConnChanged(std::vector<UiRecords::UISoftphonepDetails> softphones) = 0;
    virtual void HeadsetConnChanged(bool connected, const HeadsetInfo headset) = 0;
    virtual void CallControlTerminated() = 0;
    virtual void DefaultSoftphoneChanged(const std::string softphoneName) = 0;
    virtual void SendConnectedHSListToUI(const std::vector<HeadsetInfo> headsets) = 0;
    virtual void SendAvailableSPListToUI(std::vector<UiRecords::UISoftphonepDetails> softphones) = 0;
    virtual void SendApplicationStateToUI(int state) = 0;
    virtual void SendSPPresenceStateToUI(const std::string deviceInstance, const std::string presence) = 0;
    virtual void SendSFNewMessageDetailsToUI(const std::string deviceInstance) = 0;
    virtual void SendCallDetailsToUI(const std::string softphoneName, const std::string deviceName,
                                     const std::string deviceInstance, const std::string callDirection,
                                     const std::string startTime, const std::string endTime) = 0;
};

} // namespace kolt_sdk::uibridge
