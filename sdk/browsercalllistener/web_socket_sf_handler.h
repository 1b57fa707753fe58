#pragma once

// The handler of one websocket softphone connection: reads its requests, keeps its protocol state,
// calls the bridge (IWSSPHandler) and acknowledges; pushes headset events to it (IWSHSHandler). The
// bridge derives its adapter from it. Carries the websocket library: C++17.

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>

#include <websocketpp/config/asio.hpp>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/logkeeper/log_manager.h"
#include "sdk/browsercalllistener/lingering_socket.h"
#include "sdk/browsercalllistener/wbcc.h"
#include "sdk/browsercalllistener/wbcc_string_utilities.h"
#include "sdk/browsercalllistener/web_socket_acknowledgement.h"
#include "sdk/browsercalllistener/web_socket_message.h"
#include "sdk/browsercalllistener/web_socket_sf_interfaces.h"
#include "sdk/browsercalllistener/ws_send_limit.h"
#include "sdk/common/json_fallback_reader.h"

namespace kolt_sdk::wsadapter {

template <typename Cfg>
class CWebSocketSFHandler : public IWSHSHandler, public IWSSPHandler {
public:
    using Server = websocketpp::server<Cfg>;
    using MessagePtr = typename Server::message_ptr;

    // With a server, the handle must name a live connection of it: the library's error leaves otherwise.
    CWebSocketSFHandler(std::shared_ptr<Server> server, std::weak_ptr<void> connection, const std::string& name,
                        std::shared_ptr<kolt_sdk::logmanager::ILogManager> logManager);
    ~CWebSocketSFHandler() override = default;

    CWebSocketSFHandler(const CWebSocketSFHandler&) = delete;
    CWebSocketSFHandler& operator=(const CWebSocketSFHandler&) = delete;

    // One message of the connection, on the server's io thread. Nothing leaves it.
    void _OnWSMessage(std::shared_ptr<Server> server, websocketpp::connection_hdl connection, MessagePtr message);
    int HandleMessage(WebSFMessage* message, std::string& error);
    void ResetWebSocketHandler() const;

    // ---- IWSSPHandler: the bridge's adapter overrides these ----
    int WSSoftPhoneRegister(const std::string&, const std::string&, bool, bool, bool, std::string&) override {
        return 0;
    }
    int WSSoftPhoneUnRegister(std::string&) override { return 0; }
    int WSSoftPhoneConnectionChanged(bool, std::string&) override { return 0; }
    int CallCreated(WBCC::CallDirection, const std::string&, std::string&) override { return 0; }
    int CallRejected(const std::string&, std::string&) override { return 0; }
    int CallHeld(const std::string&, std::string&) override { return 0; }
    int CallResumed(const std::string&, std::string&) override { return 0; }
    int CallAccepted(const std::string&, WBCC::CallDirection, std::string&) override { return 0; }
    int CallEnded(const std::string&, std::string&) override { return 0; }
    int CallMuted(bool, std::string&) override { return 0; }
    int CallFailed(const std::string&, std::string&) override { return 0; }
    int ConfCallCreated(const std::string&, std::string&) override { return 0; }
    int ConfCallEnded(const std::string&, std::string&) override { return 0; }
    int ConfCallOnHold(const std::string&, std::string&) override { return 0; }
    int ConfCallResumed(const std::string&, std::string&) override { return 0; }
    int OffHookResponse(int, std::string&) override { return 0; }
    int EnableLogging(const std::string&, std::string&) override { return 0; }
    int DisableLogging(std::string&) override { return 0; }
    int ActiveDeviceChanged(int, const std::string&, std::string&) override { return 0; }
    int RedialLastUserResponse(int, const char*, std::string&) override { return 0; }
    int DNDCallAccepted(const std::string&, WBCC::CallDirection, std::string&) override { return 0; }
    int SetPresenceRequest(std::string&, std::string&) override { return 0; }
    int SetIMNotification() override { return 0; }
    int SetPresentingStatus(bool) override { return 0; }
    int SetDNDStatus(bool) override { return 0; }
    int GetSystemInformation(std::string&, std::string&, std::string&, std::string&) override { return 0; }

    // ---- IWSHSHandler ----
    bool SendOffHookMessage(int requestNumber, const std::string& headsetPath) override;
    bool SendOnHookMessage() override;
    bool SendCallAcceptEvent(const std::string& callId) override;
    bool SendCallEvent(const std::string& callId, std::string eventName) override;
    bool SendCallEndEvent(const std::string& callId, bool rejected, bool conference) override;
    bool SendCallHoldEvent(const std::string& callId) override { return SendCallEvent(callId, "CallHold"); }
    bool SendCallResumeEvent(const std::string& callId) override { return SendCallEvent(callId, "HeldCallResumed"); }
    bool SendListenerClosingEvent() override;
    bool SendSocketConnectionNotification(bool success) override;
    bool SendMuteEvent(bool mute) override;
    bool SendHeadsetConnectionMessage(const std::string& name, const std::string& type, const std::string& path,
                                      bool connected) override;
    bool SendHeadsetAvailableMessage(const std::string& name, const std::string& type, const std::string& path,
                                     bool available) override;
    bool SendRedialMessage(int requestNumber, const std::string& headsetPath) override;
    bool SendInCallAcceptOffHookMessage(const std::string& callId, const std::string& headsetPath) override;
    std::string GetProtocolVersion() const override;
    bool IsSoftphoneMuted() const override { return m_bMuted; }
    bool IsSoftphoneLoggedIn() const override { return m_bLoggedIn; }
    bool IsMuteSupported() const override { return m_bMuteSupported; }
    bool IsRedialSupported() const override { return m_bRedialSupported; }
    std::string GetSoftphoneID() const override;
    std::string GetSoftphoneBrandName() const override;
    std::string GetSoftphoneVersion() const override;

    virtual bool Is3CXWebClientSF();

    // The request number of the last off-hook or redial request; the bridge counts it up.
    std::atomic<uint32_t>& GetResponseID() { return m_uiResponseID; }
    bool IsProtocolVersionValid(std::string& version) const;
    void SetSoftphoneBrandName(const std::string_view& name);
    void SetSoftphoneVersion(const std::string_view& version);
    // What the last redial response said was called.
    std::string GetCallPlacedTo() const;
    bool IsRedialPending() const { return m_bRedialPending; }

private:
    int HandleEstablishConnection(WebSFMessage* message, std::string& error);
    int HandleTerminateConnection(WebSFMessage* message, std::string& error);
    int HandleSFLogin(WebSFMessage* message, std::string& error);
    int HandleSFLogout(WebSFMessage* message, std::string& error);
    int HandleCallCreationEvent(WebSFMessage* message, std::string& error);
    int _HandleCallUpdationEvent(WebSFMessage* message, std::string& error);
    int _HandleCallDeleteEvent(WebSFMessage* message, std::string& error);
    int _HandleConferenceEvent(WebSFMessage* message, std::string& error);
    int HandleCallIdEvent(WebSFMessage* message, std::string& error);
    int _HandleMuteEvent(bool mute, std::string& error);
    int _HandleCallFailedEvent(WebSFMessage* message, std::string& error);
    int _HandleOffHookEvent(WebSFMessage* message, std::string& error);
    int _HandleRedialEvent(WebSFMessage* message, std::string& error);
    int _HandleEnableLoggingEvent(WebSFMessage* message, std::string& error);
    int _HandleDisableLoggingEvent(WebSFMessage* message, std::string& error);
    int _HandleDNDIncomingCallAccept(WebSFMessage* message, std::string& error);
    int _HandleActiveDeviceChangedEvent(WebSFMessage* message, std::string& error);
    int _HandleSystemInformationEvent(WebSFMessage* message, std::string& error);
    int _HandleSetPresenceRequest(WebSFMessage* message, std::string& error);
    int HandleSetIMNotificationReq(WebSFMessage* message, std::string& error);
    int HandleSetPresentingStatusReq(WebSFMessage* message, std::string& error);
    int HandleSetDNDStatusReq(WebSFMessage* message, std::string& error);

    void Acknowledge(const std::shared_ptr<Server>& server, websocketpp::connection_hdl connection,
                     websocketpp::frame::opcode::value opcode, const WebSocketAcknowledgement& ack);
    // "CallID" and "ConfID": a number for the web client that wants one, otherwise the text.
    Poco::Dynamic::Var CallIdValue(const std::string& callId);
    // Writes object and queues it on the connection; logs failure with prefix.
    bool Deliver(const char* operation, const Poco::JSON::Object& object, const char* success,
                 const std::string& prefix);
    void Log(int level, const char* component, const std::string& text) const;

    // Names and texts, written on the io thread and read by the bridge on its own threads.
    mutable std::mutex m_textMutex;
    std::string m_strSoftphoneName;
    std::string m_strBrandName;
    std::string m_strSoftphoneVersion;
    std::string m_strCallPlacedTo;
    std::atomic<bool> m_bRedialPending{false};
    std::atomic<uint32_t> m_uiResponseID{0};
    std::string m_strIconImage;
    std::string m_strProtocolVersion = "1.0";
    std::atomic<bool> m_bRedialSupported{false};
    std::atomic<bool> m_bOffHookSupported{false};
    std::atomic<bool> m_bMuteSupported{false};
    std::atomic<bool> m_bDNDSupported{false};
    std::atomic<bool> m_bConnectionEstablished{false};
    std::atomic<bool> m_bLoggedIn{false};
    std::atomic<bool> m_bMuted{false};
    std::shared_ptr<Server> m_pServer;
    std::shared_ptr<kolt_sdk::logmanager::ILogManager> m_pLogManager;
    std::weak_ptr<void> m_hConnection;

    static std::atomic<int> m_iSPCount;
};

extern template class CWebSocketSFHandler<BrowserCallListener::PlainWSConfig>;
extern template class CWebSocketSFHandler<websocketpp::config::asio_tls>;

} // namespace kolt_sdk::wsadapter
