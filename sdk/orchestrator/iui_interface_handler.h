#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sdk/common/appdefs.h"
#include "sdk/common/headset_info.h"

namespace kolt_sdk::orchestrator {

class IPlatformInterfaceHandler;
class ISoftphoneHubHandler;

// The orchestrator's side of the UI bridge: device, call and presence events towards the desktop
// application. The events arrive on the device library's threads.
class IUIInterfaceHandler {
public:
    virtual ~IUIInterfaceHandler() = default;

    // Stops the UI listener and lets go of every partner.
    virtual void ResetUIInterfaceHandler() = 0;
    virtual void StartUIListener() = 0;
    virtual void SetPlatformInterfaceHandler(std::shared_ptr<IPlatformInterfaceHandler> handler) = 0;
    virtual void SetSoftphoneHubHandler(std::shared_ptr<ISoftphoneHubHandler> handler) = 0;
    // All headsets connected now; connected is true when the change was an arrival.
    virtual void NotifyConnectedHSList(const std::vector<HeadsetInfo>& headsets, bool connected) = 0;
    virtual void NotifyActiveDeviceChanged(const HeadsetInfo headset, bool connected) = 0;
    virtual void SendCallDetails(const std::string& softphoneName, const std::string& deviceName,
                                 const std::string& deviceInstance, const std::string& callDirection,
                                 const std::string& startTime, const std::string& endTime) = 0;
    virtual void SendCallState(const std::string& callId, appdefs::CallState state) = 0;
    virtual void SendSPPresenceState(const std::string& deviceInstance, const std::string& state) = 0;
    virtual void SendSPNewMessage(const std::string& deviceInstance) = 0;
    // The softphone hub's news: the Teams state changed; the list of softphones changed.
    virtual void NotifyMSTeamsStateToUI() = 0;
    virtual void NotifySPListChanged() = 0;
};

} // namespace kolt_sdk::orchestrator
