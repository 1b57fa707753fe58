#pragma once

#include <memory>
#include <string>

#include "sdk/common/common_utilities.h"

namespace kolt_sdk::orchestrator {

class IUIInterfaceHandler;

// The orchestrator's side of the softphone hub: the default softphone and, while none is set, the
// softphone the device library used last as the preferred one.
class ISoftphoneHubHandler {
public:
    virtual ~ISoftphoneHubHandler() = default;

    // Resets and lets go of the hub, then the UI handler and the log; the handler's links cycle until then.
    virtual void ResetSoftphoneHubHandler() = 0;
    // An empty pointer is refused and the earlier handler kept.
    virtual void SetUIInterfaceHandler(std::shared_ptr<IUIInterfaceHandler> handler) = 0;
    // "None" (exactly) or an empty name: no default softphone.
    virtual void SetDefaultSoftphone(const std::string& softphoneName) = 0;
    // The name the hub last received, an empty one included.
    virtual std::string GetDefaultSoftphone() const = 0;
    virtual void NotifyDeviceState(const std::string& device, const std::string& state) = 0;
    // Copies of the supported softphones' records.
    virtual common_utils::SoftphoneInfoList GetSupportedSPList() = 0;
    // Called on the device library's thread.
    virtual void NotifyLastUsedSoftphoneChanged(const std::string& softphoneName) = 0;
};

} // namespace kolt_sdk::orchestrator
