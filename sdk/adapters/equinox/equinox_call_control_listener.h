#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "platform/logkeeper/log_manager.h"
#include "sdk/common/sp_adapter_interfaces.h"

namespace kolt_sdk::equinoxbridge {

// The headset's requests, towards the adapter.
class IEquinoxHSEvents {
public:
    virtual ~IEquinoxHSEvents() = default;
    virtual void AcceptCall(const std::string_view& callId) = 0;
    virtual void EndCall(const std::string_view& callId) = 0;
    virtual void HoldCall(const std::string_view& callId) = 0;
    virtual void ResumeCall(const std::string_view& callId) = 0;
    virtual void RejectCall(const std::string_view& callId) = 0;
    virtual void MuteACall(bool mute) = 0;
    virtual void Redial(const std::string_view& id) = 0;
    virtual void Offhook(const std::string_view& device) = 0;
};

// What the device library asks of the Avaya softphone: login changes go to the hub's finder, headset
// requests to the adapter, on the library's calling thread.
class CEquinoxCallControlListener : public kolt::callcontrol::sdk::ICallControlListener {
public:
    CEquinoxCallControlListener(std::shared_ptr<logmanager::ILogManager> logManager, const std::string& softphoneName,
                                IEquinoxHSEvents& hsEvents,
                                std::shared_ptr<softphone_hub::IInstalledSPFinder> installedSPFinder);

    void LoginStatusChanged(kolt::callcontrol::sdk::LoginStatusValue status) override;
    void HeadsetAvailable(const kolt::callcontrol::sdk::DeviceInfo& device) override;
    void HeadsetRemoved(const kolt::callcontrol::sdk::DeviceInfo& device) override;
    void HeadsetConnected(const kolt::callcontrol::sdk::DeviceInfo& device) override;
    void HeadsetDisconnected(const kolt::callcontrol::sdk::DeviceInfo& device) override;
    void AcceptCall(const std::string& callId) override;
    void HoldCall(const std::string& callId) override;
    void ResumeCall(const std::string& callId) override;
    void EndCall(const std::string& callId) override;
    void RejectCall(const std::string& callId) override;
    void RequestMuteStatus() override;
    void SetMuteStatus(bool mute) override;
    void OffHook(const std::string& device) override;
    void Redial(const std::string& id) override;
    void ResponseSystemInformation(const std::string& productName, const std::string& version) override;

    // Set by the adapter before the call-control object exists.
    void SetSoftphoneBrandName(const std::string_view& brand);
    void SetSoftphoneVersion(const std::string_view& version);

    // Tells the finder the softphone is logged out, for when the library will say nothing more.
    void ReportLoggedOut();

private:
    void Log(const char* component, const std::string& text) const;

    std::shared_ptr<logmanager::ILogManager> m_logManager;
    std::shared_ptr<softphone_hub::IInstalledSPFinder> m_installedSPFinder;
    std::string m_softphoneName;
    std::string m_brandName;
    std::string m_softphoneVersion;
    IEquinoxHSEvents& m_hsEvents;
};

} // namespace kolt_sdk::equinoxbridge
