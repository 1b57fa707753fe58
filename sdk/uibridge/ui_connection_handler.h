#pragma once

#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/logkeeper/log_manager.h"
#include "sdk/common/notification.h"
#include "sdk/uibridge/iui_client_handler.h"
#include "sdk/uibridge/iui_connection_handler.h"
#include "sdk/uibridge/iwebsocket_server.h"

namespace kolt_sdk::uibridge {

// The connections of the UI websocket: TLS material for each, one request handler per opened
// connection (made by a task on the executor), and the fan-out of notifications to every client but
// the agent.
//
// Messages of a connection are routed here by handle. Those that arrive before the connection's
// handler exists are kept in order and handed over when it is made, so a client that speaks at once is
// not lost. The client list is changed on the executor thread and read by the fan-out on any thread:
// one mutex guards it, the pending messages and the client counter, and it is never held while a
// notification is sent. Tasks and server callbacks hold weak references to this handler.
class CUIConnectionHandler : public IUIConnectionHandler, public std::enable_shared_from_this<CUIConnectionHandler> {
public:
    // Makes the handler and registers it with the factory's server.
    static std::shared_ptr<CUIConnectionHandler> Create(std::shared_ptr<logmanager::ILogManager> logManager);

    explicit CUIConnectionHandler(std::shared_ptr<logmanager::ILogManager> logManager);
    ~CUIConnectionHandler() override = default;

    CUIConnectionHandler(const CUIConnectionHandler&) = delete;
    CUIConnectionHandler& operator=(const CUIConnectionHandler&) = delete;

    bool StartUIServices(std::string& error) override;
    void StopUIServices() override;
    void SendWVNotifications(const std::string& text) const override;

    void OnOpen(ConnectionHandle handle);
    void OnClose(ConnectionHandle handle);
    void OnFail(ConnectionHandle handle) const;
    TlsContextPtr OnTLSInit(ConnectionHandle handle) const;
    void OnMessage(ConnectionHandle handle, WssMessagePtr message);

    const std::string& GetCertificatePath() const { return m_certificateFile; }
    const std::string& GetPrivateKeyPath() const { return m_privateKeyFile; }
    size_t GetClientCount() const;

    // Messages kept per connection while its handler is being made; later ones are dropped.
    static constexpr size_t kMaxPendingMessages = 64;

private:
    void RegisterWithServer();
    void GetCertificateFile();
    void OnOpenExec(ConnectionHandle handle, const std::shared_ptr<common_utils::Notification>& notification);
    bool HandleWebSockConnOpen(ConnectionHandle handle);
    void HandleWebSockConnClose();
    void _SendSocketConnectionNotification(ConnectionHandle handle, bool success) const;
    int _SendWVNotificationsMsg(ConnectionHandle handle, const std::string& text, std::string& error) const;
    void Log(int level, const char* component, int line, const std::string& text) const;

    std::string m_certificateFile;
    std::string m_privateKeyFile;
    std::shared_ptr<logmanager::ILogManager> m_logManager;
    std::shared_ptr<IWebSocketServer> m_webSocketServer;

    mutable std::mutex m_clientsMutex;
    std::list<std::shared_ptr<IWssClientHandler>> m_clientHandlers;
    mutable std::map<ConnectionHandle, std::deque<WssMessagePtr>, std::owner_less<ConnectionHandle>> m_pendingMessages;

    int32_t m_openWaitMs = 3000;
};

} // namespace kolt_sdk::uibridge
