#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "platform/logkeeper/log_manager.h"
#include "sdk/common/sp_adapter_interfaces.h"

namespace kolt_sdk::uconebridge {

// Headset requests, as the listener hands them to the adapter (on the device library's threads).
class IBroadSoftHSEvents {
public:
    virtual ~IBroadSoftHSEvents() = default;
    virtual void AcceptBroadSoftCall(const std::string_view& callId) = 0;
    virtual void EndBroadSoftCall(const std::string_view& callId) = 0;
    virtual void HoldBroadSoftCall(const std::string_view& callId) = 0;
    virtual void ResumeBroadSoftCall(const std::string_view& callId) = 0;
    virtual void RejectBroadSoftCall(const std::string_view& callId) = 0;
    virtual void MuteBroadSoftCall(bool mute) = 0;
    virtual void RedialLastUser(const std::string_view& id) = 0;
    virtual void OffhookEvent(const std::string_view& device) = 0;
};

// What the device library asks of the UC-One softphone: login changes go to the hub's finder, call
// requests to the adapter. No preferred-softphone rule here; the adapter decides.
class CBroadSoftCallControlListener : public kolt::callcontrol::sdk::ICallControlListener {
public:
    CBroadSoftCallControlListener(std::shared_ptr<logmanager::ILogManager> logManager, const std::string& softphoneName,
                                  const std::string& brandName, IBroadSoftHSEvents& hsEvents,
                                  std::shared_ptr<softphone_hub::IInstalledSPFinder> finder);

    void SetSoftphoneVersion(const std::string_view& version);
    // Once the call-control object is gone the library's answer to a logout never comes: tells the finder
    // "not logged in" itself when its last report was "logged in".
    void ReportLoggedOut();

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
    void SetMuteStatus(bool muted) override;
    void OffHook(const std::string& deviceInstanceId) override;
    void Redial(const std::string& deviceInstanceId) override;
    void ResponseSystemInformation(const std::string& productName, const std::string& version) override;

private:
    void Report(bool loggedIn);
    void Log(const char* component, const std::string& text) const;

    std::shared_ptr<logmanager::ILogManager> m_logManager;
    std::shared_ptr<softphone_hub::IInstalledSPFinder> m_installedSPFinder;
    const std::string m_softphoneName;
    const std::string m_brandName;
    IBroadSoftHSEvents& m_hsEvents;
    mutable std::mutex m_mutex; // the version and the last report
    std::string m_softphoneVersion;
    bool m_reportedLoggedIn = false;
};

} // namespace kolt_sdk::uconebridge
