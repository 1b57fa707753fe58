#pragma once

// One browser softphone on a websocket connection: the connection's protocol handler (through its base),
// the hub's adapter for it, and the keeper of its device-library instance between login and logout.
// Carries the websocket library: C++17.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "platform/logkeeper/log_manager.h"
#include "sdk/adapters/browserphone/ws_call_control_listener.h"
#include "sdk/browsercalllistener/web_socket_sf_handler.h"
#include "sdk/common/callcontrol_logger.h"
#include "sdk/common/sp_adapter_interfaces.h"

namespace kolt_sdk::websocketsfadapter {

// The connection calls the IWSSPHandler callbacks on the server's io thread as messages arrive; the
// factory calls SendLogoutEvent on the executor thread when the connection has closed; the hub and the
// listener ask for the id, the preferred flag and response ids on their own threads. The instance and
// the event handler are kept under the adapter's own mutex, never held across a call out.
template <typename Cfg>
class CWebSocketSF : public softphone_hub::ISPAdapterInterface,
                     public wsadapter::CWebSocketSFHandler<Cfg>,
                     public IWebSocketSF {
public:
    using Server = typename wsadapter::CWebSocketSFHandler<Cfg>::Server;

    CWebSocketSF(std::shared_ptr<Server> server, std::weak_ptr<void> connection, const std::string& name,
                 softphone_hub::ISPAdapterListener& hub, std::shared_ptr<logmanager::ILogManager> log);
    ~CWebSocketSF() override;

    // ---- ISPAdapterInterface ----
    void SetIsPreferredSP(bool preferred) override;
    void NotifyDeviceState(const std::string& device, const std::string& state) override;
    std::string GetID() const override;

    // ---- IWSSPHandler ----
    int WSSoftPhoneRegister(const std::string& name, const std::string& iconImage, bool redialSupport,
                            bool offHookSupport, bool muteSupport, std::string& error) override;
    int WSSoftPhoneUnRegister(std::string& error) override;
    int WSSoftPhoneConnectionChanged(bool loggedIn, std::string& error) override;
    int CallCreated(WBCC::CallDirection direction, const std::string& callId, std::string& error) override;
    int CallRejected(const std::string& callId, std::string& error) override;
    int CallHeld(const std::string& callId, std::string& error) override;
    int CallResumed(const std::string& callId, std::string& error) override;
    int CallAccepted(const std::string& callId, WBCC::CallDirection direction, std::string& error) override;
    int CallEnded(const std::string& callId, std::string& error) override;
    int CallMuted(bool muted, std::string& error) override;
    int CallFailed(const std::string& callId, std::string& error) override;
    int ConfCallCreated(const std::string& confId, std::string& error) override;
    int ConfCallEnded(const std::string& confId, std::string& error) override;
    int ConfCallOnHold(const std::string& confId, std::string& error) override;
    int ConfCallResumed(const std::string& confId, std::string& error) override;
    int OffHookResponse(int responseId, std::string& error) override;
    int EnableLogging(const std::string& logFileName, std::string& error) override;
    int DisableLogging(std::string& error) override;
    int ActiveDeviceChanged(int headsetStatus, const std::string& headsetPath, std::string& error) override;
    int RedialLastUserResponse(int responseId, const char* number, std::string& error) override;
    int DNDCallAccepted(const std::string& callId, WBCC::CallDirection direction, std::string& error) override;
    int GetSystemInformation(std::string& productName, std::string& productVersion, std::string& fileVersion,
                             std::string& error) override;
    int SetPresenceRequest(std::string& softphoneId, std::string& presence) override;
    int SetIMNotification() override;
    int SetPresentingStatus(bool presenting) override;
    int SetDNDStatus(bool dnd) override;

    // ---- IWebSocketSF ----
    // 1, 2, ... taken atomically from the connection's counter; after 2147483647 comes 1 again.
    int GetNextResponseID() override;
    bool IsPreferredSP() override { return m_boIsPreferredSP; }

    // The connection has closed: reports the logout through a held event handler and deletes the instance.
    void SendLogoutEvent();
    void DestroyCallControlInterface();
    // The listener, for tests that play the device library.
    CWSCallControlListener<Cfg>& Listener() { return m_callControlListener; }

private:
    void Log(const char* tag, int line, const std::string& text) const;
    std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> Handler() const;
    // Logout event through a held handler, instance deleted, the hub told when it missed the library's answer.
    void LogOut();

    std::atomic<bool> m_boIsPreferredSP{false};
    mutable std::mutex m_mutexName;
    std::string m_strSoftphoneName;
    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    mutable std::mutex m_mutexInstance; // guards the instance and the event handler
    std::unique_ptr<kolt::callcontrol::sdk::ICallControlInterface> m_pCallControlInterface;
    std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> m_pSoftphoneEventHandler;
    softphone_hub::ISPAdapterListener& m_rSPAdapterListener;
    AdapterCommon::CCallControlLogger m_callControlLogger;
    CWSCallControlListener<Cfg> m_callControlListener;
};

extern template class CWebSocketSF<BrowserCallListener::PlainWSConfig>;
extern template class CWebSocketSF<websocketpp::config::asio_tls>;

} // namespace kolt_sdk::websocketsfadapter
