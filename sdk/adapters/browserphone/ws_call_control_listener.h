#pragma once

// The device library's listener for one websocket softphone: headset actions become messages written on
// the softphone's websocket at once. Only a legacy softphone (protocol "1.0") also has the resulting call
// state reported back to the library by the listener; a "2.0" softphone reports its calls itself.

#include <memory>
#include <string>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "platform/logkeeper/log_manager.h"
#include "sdk/adapters/browserphone/browser_call_state.h"
#include "sdk/browsercalllistener/wbcc_factory.h"
#include "sdk/browsercalllistener/web_socket_sf_interfaces.h"
#include "sdk/common/sp_adapter_interfaces.h"

namespace kolt_sdk::websocketsfadapter {

// The owning websocket adapter as its listener sees it. Both are asked from the library's threads.
class IWebSocketSF {
public:
    virtual ~IWebSocketSF() = default;
    // The id the next off-hook or redial request to the softphone carries.
    virtual int GetNextResponseID() = 0;
    virtual bool IsPreferredSP() = 0;
};

// One class per websocket configuration of the owning adapter; no member depends on it.
template <typename Cfg>
class CWSCallControlListener : public kolt::callcontrol::sdk::ICallControlListener {
public:
    CWSCallControlListener(wsadapter::IWSHSHandler& connection, IWebSocketSF& adapter,
                           softphone_hub::ISPAdapterListener& hub, std::shared_ptr<logmanager::ILogManager> log);
    ~CWSCallControlListener() override = default;

    CWSCallControlListener(const CWSCallControlListener&) = delete;
    CWSCallControlListener& operator=(const CWSCallControlListener&) = delete;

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
    void SetSoftphoneEventHandler(std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> handler);
    void SetActiveCallID(const std::string& callId);
    std::string GetActiveCallID() const;
    void AddIncomingCall(const std::string& callId);
    void RemoveIncomingCall(const std::string& callId);
    void SetWSActiveHeadsetPath(const std::string& path);
    void SetKoltActiveInstanceId(const std::string& instanceId);
    // Keeps the state only.
    void UpdateMuteStatus(bool muted);
    void MuteSync() const;
    // Ignores ASCII case.
    std::string GetMatchingDeviceInstanceID(const std::string& path) const;
    static std::string GetDevicePath(const kolt::callcontrol::sdk::DeviceInfo& device);
    std::string GetDevicePath(const std::string& instanceId) const;
    bool IsLegacySDKProtocol() const;
    // The adapter deleted its instance right after the logout event: the hub hears "not logged in" from
    // here when the library's answer did not reach it first.
    void ReportLoggedOut();

private:
    void Log(int level, const char* tag, int line, const std::string& text) const;
    void TellHub(bool loggedIn);
    // The event handler when the listener reports to the library (legacy softphone with a handler).
    std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> Reporting() const;

    wsadapter::IWSHSHandler& m_rWSHSHandler;
    IWebSocketSF& m_rWebSocketSF;
    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    softphone_hub::ISPAdapterListener& m_rSPAdapterListener;
    browserphonebridge::BrowserCallState m_state;
};

extern template class CWSCallControlListener<BrowserCallListener::PlainWSConfig>;
extern template class CWSCallControlListener<websocketpp::config::asio_tls>;

} // namespace kolt_sdk::websocketsfadapter
