#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "platform/logkeeper/log_manager.h"
#include "sdk/common/sp_adapter_interfaces.h"

namespace kolt_sdk::zoombridge {

// The Zoom adapter's operations that the headset listener calls.
class IZoomCallInterface {
public:
    virtual void CallEnded() = 0;
    virtual void CallAccepted(const std::string& callId) = 0;
    // True when Zoom accepted the change.
    virtual bool MuteCall(bool mute) = 0;
    virtual void InformHeadsetAvailable(const kolt::callcontrol::sdk::DeviceInfo& device) = 0;
    virtual void InformHeadsetRemoved(const kolt::callcontrol::sdk::DeviceInfo& device) = 0;
    virtual void InformHeadsetConnected(const kolt::callcontrol::sdk::DeviceInfo& device) = 0;

protected:
    ~IZoomCallInterface() = default; // never deleted through this interface
};

// The device library's listener for the softphone "Zoom": headset requests become the adapter's Zoom
// commands, login changes reach the softphone hub, and what Zoom cannot do is only logged. Called on the
// library's threads; holds the adapter weakly, so the adapter's end is not tied to the listener's.
class CZoomCallControlListener : public kolt::callcontrol::sdk::ICallControlListener {
public:
    CZoomCallControlListener(std::shared_ptr<logmanager::ILogManager> logManager,
                             std::shared_ptr<softphone_hub::IInstalledSPFinder> finder,
                             std::weak_ptr<IZoomCallInterface> callInterface);

    void SetSoftphoneName(std::string_view name);
    void SetSoftphoneVersion(std::string_view version);
    void SetSoftphoneEventHandler(std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> handler);
    // After the call-control object is gone, the library's answer to the logout may never have come:
    // tells the hub "not logged in" when the last report said "logged in".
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
    void Log(const char* tag, int line, const std::string& text, int level = logmanager::LOG_DEBUG) const;
    // Tells the hub, from the library's thread or the adapter's.
    void Report(bool loggedIn);

    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    const std::shared_ptr<softphone_hub::IInstalledSPFinder> m_pFinder;
    const std::weak_ptr<IZoomCallInterface> m_pCallInterface;

    mutable std::mutex m_mutex; // the texts, the handler and the last report
    std::string m_strSoftphoneName;
    std::string m_strSoftphoneVersion;
    std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> m_pSoftphoneEventHandler; // held, unused
    bool m_bReportedLoggedIn = false;
};

} // namespace kolt_sdk::zoombridge
