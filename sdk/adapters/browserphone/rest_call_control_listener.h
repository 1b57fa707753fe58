#pragma once

// The device library's listener for one REST softphone: headset actions become events in the softphone's
// REST event queue, and the resulting call and mute state goes back to the library.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "platform/logkeeper/log_manager.h"
#include "sdk/adapters/browserphone/browser_call_state.h"
#include "sdk/browsercalllistener/rest_handler.h"
#include "sdk/common/sp_adapter_interfaces.h"

namespace kolt_sdk::restadapter {

// The library calls the listener operations on its threads; the REST adapter calls the setters on the
// executor thread. Reporting to the library needs the event handler, which the adapter hands over at
// the first login and only ever replaces.
class CRESTCallControlListener : public kolt::callcontrol::sdk::ICallControlListener {
public:
    CRESTCallControlListener(IRESTHSHandler& restHandler, softphone_hub::ISPAdapterListener& hub,
                             std::shared_ptr<logmanager::ILogManager> log);
    ~CRESTCallControlListener() override = default;

    CRESTCallControlListener(const CRESTCallControlListener&) = delete;
    CRESTCallControlListener& operator=(const CRESTCallControlListener&) = delete;

    // ---- from the device library ----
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
    void OffHook(const std::string& instanceId) override;
    void Redial(const std::string& instanceId) override;
    void ResponseSystemInformation(const std::string& product, const std::string& version) override;

    // ---- from the adapter ----
    void SetSoftphoneName(const std::string& name);
    void SetSoftphoneBrandName(std::string_view brand);
    void SetSoftphoneVersion(std::string_view version);
    void UpdateIsPreferredSP(bool preferred);
    void SetSoftphoneEventHandler(std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> handler);
    void SetActiveCallID(const std::string& callId);
    // A copy: the library's threads may change it at any time.
    std::string GetActiveCallID() const;
    // Empties the active call when it is callId, in one step.
    bool ClearActiveCallID(const std::string& callId);
    void AddIncomingCall(const std::string& callId);
    void RemoveIncomingCall(const std::string& callId);
    void SetWSActiveHeadsetPath(const std::string& path);
    void SetKoltActiveInstanceId(const std::string& instanceId);
    // Keeps the state and reports it when an event handler is held.
    void UpdateMuteStatus(bool muted);
    void MuteSync() const;
    std::string GetMatchingDeviceInstanceID(const std::string& path) const;
    static std::string GetDevicePath(const kolt::callcontrol::sdk::DeviceInfo& device);
    std::string GetDevicePath(const std::string& instanceId) const;
    // The adapter deleted its instance right after the logout event: the hub hears "not logged in" from
    // here when the library's answer did not reach it first.
    void ReportLoggedOut();

private:
    void Log(int level, const char* tag, int line, const std::string& text) const;
    void TellHub(bool loggedIn);

    IRESTHSHandler& m_rRESTHSHandler;
    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    softphone_hub::ISPAdapterListener& m_rSPAdapterListener;
    browserphonebridge::BrowserCallState m_state;

    mutable std::mutex m_mutexNames;
    std::string m_strSoftphoneName;
    std::string m_strSoftphoneBrandName;
    std::string m_strSoftphoneVersion;
    std::atomic<bool> m_boIsPreferredSP{false};
};

} // namespace kolt_sdk::restadapter
