#pragma once

// The listener's servers, threads and TLS settings. Carries the websocket library, which builds only as
// C++17: whatever includes this header is C++17.

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/InvalidCertificateHandler.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/SharedPtr.h>
#include <Poco/ThreadPool.h>

#include <websocketpp/config/asio.hpp>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/logkeeper/log_manager.h"
#include "sdk/browsercalllistener/connection_guard.h"
#include "sdk/browsercalllistener/rest_server.h"
#include "sdk/browsercalllistener/wbcc_factory.h"
#include "sdk/browsercalllistener/web_socket_sf_handler.h"

typedef struct ossl_provider_st OSSL_PROVIDER;

namespace BrowserCallListener {

using TlsContextPtr = std::shared_ptr<websocketpp::lib::asio::ssl::context>;

// One websocket server's io thread, with a way to wait a bounded time for it to end.
class IoThread {
public:
    template <class Body>
    explicit IoThread(Body body)
        : m_thread([this, body] {
              body();
              std::lock_guard<std::mutex> lock(m_mutex);
              m_ended = true;
              m_endedCondition.notify_all();
          }) {}
    ~IoThread();

    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;

    bool HasEnded() const;
    // True when the thread ended by deadline.
    bool WaitForEnd(std::chrono::steady_clock::time_point deadline);
    // Joins, unless called on the thread itself, which is then left to end on its own.
    void Join();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_endedCondition;
    bool m_ended = false;
    std::thread m_thread;
};

class WBCCManagerImpl : public Poco::Net::HTTPRequestHandler {
public:
    WBCCManagerImpl(IWBCCFactory* factory, std::shared_ptr<kolt_sdk::logmanager::ILogManager> logManager);
    ~WBCCManagerImpl() override;

    WBCCManagerImpl(const WBCCManagerImpl&) = delete;
    WBCCManagerImpl& operator=(const WBCCManagerImpl&) = delete;

    void Initialize();
    std::unique_ptr<RestServer> CreateHTTPServer(const Poco::Net::ServerSocket& socket);
    void StartServices();
    // Stops every server and joins the io threads; connections that do not finish their close within
    // kStopGraceMs have their loop stopped.
    void StopServices();
    // Stops the io loops and joins their threads, then releases every server, the pool and the provider.
    void Destroy();

    TlsContextPtr OnTLSInit(WSConnectionHandle handle);
    void _OnHTTPS(std::shared_ptr<WSSServer> server, WSConnectionHandle handle) const;

    void _WSServiceProc();
    void _WSSecondServiceProc();
    void _WSSServiceProc();
    void _WSSSecondServiceProc();

    // The REST router; runs in routing tasks on the executor thread. Writes no reply for paths it does not
    // serve.
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

    static constexpr int kStopGraceMs = 2000;

private:
    template <class Server>
    void CreateWebSocketServer(std::shared_ptr<Server>& member, uint16_t port, bool secure);
    template <class Server>
    void RunIoLoop(const std::shared_ptr<Server>& server, const char* procedure, const char* errorPrefix);
    template <class Server>
    void StartIoThread(const std::shared_ptr<Server>& server, std::unique_ptr<IoThread>& thread,
                       void (WBCCManagerImpl::*procedure)());
    template <class Server>
    bool StopListening(const std::shared_ptr<Server>& server, const std::unique_ptr<IoThread>& thread);
    template <class Server>
    void JoinIoThread(const std::shared_ptr<Server>& server, std::unique_ptr<IoThread>& thread,
                      std::chrono::steady_clock::time_point deadline);
    template <class Server>
    void EndIoLoop(std::shared_ptr<Server>& server, std::unique_ptr<IoThread>& thread);
    // Refuses a connection whose peer socket belongs to another user: its socket is closed unserved.
    template <class Server>
    void CheckPeer(Server& server, WSConnectionHandle handle);
    void _SendCoreShutDownNotification();
    // The router's two ends: the softphone's own path, and a resource below it.
    void RouteSoftphone(const std::string& name, const std::string& method, Poco::Net::HTTPServerResponse& response);
    void RouteResource(const std::string& name, std::string& rest, std::string& query,
                       Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
    void KeepRESTHandler(const std::string& name, const std::shared_ptr<kolt_sdk::restadapter::CRestHandler>& handler);

    // ---- websocket connections (wbcc_manager_ws.cpp) ----
    template <class Cfg>
    using WSHandlerPtr = std::shared_ptr<kolt_sdk::wsadapter::CWebSocketSFHandler<Cfg>>;
    template <class Cfg>
    using WSRegistry = std::map<typename websocketpp::server<Cfg>::connection_ptr, WSHandlerPtr<Cfg>>;
    // Sets the open, close, message and fail handlers and the message size limit of one server.
    template <class Cfg>
    void BindConnectionHandlers(const std::shared_ptr<websocketpp::server<Cfg>>& server);
    template <class Cfg>
    void _OnOpen(std::shared_ptr<websocketpp::server<Cfg>> server, websocketpp::connection_hdl handle);
    template <class Cfg>
    void _OnClose(std::shared_ptr<websocketpp::server<Cfg>> server, websocketpp::connection_hdl handle);
    template <class Cfg>
    void _OnWSMessage(std::shared_ptr<websocketpp::server<Cfg>> server, websocketpp::connection_hdl handle,
                      typename websocketpp::server<Cfg>::message_ptr message);
    template <class Cfg>
    void _OnFail(std::shared_ptr<websocketpp::server<Cfg>> server, websocketpp::connection_hdl handle);
    template <class Cfg>
    void HandleOnOpened(std::shared_ptr<websocketpp::server<Cfg>> server, websocketpp::connection_hdl handle);
    template <class Cfg>
    void _HandleWebSockConnOpen(std::shared_ptr<websocketpp::server<Cfg>> server, websocketpp::connection_hdl handle,
                                WSRegistry<Cfg>& registry);
    template <class Cfg>
    void HandleOnClosed(std::shared_ptr<websocketpp::server<Cfg>> server, websocketpp::connection_hdl handle);
    template <class Cfg>
    void _HandleWebSockConnClose(std::shared_ptr<websocketpp::server<Cfg>> server, websocketpp::connection_hdl handle,
                                 WSRegistry<Cfg>& registry);
    template <class Cfg>
    void HandleOnFailed(std::shared_ptr<websocketpp::server<Cfg>> server, websocketpp::connection_hdl handle);
    // The registry of the server kind. Only the manager's own servers call its handlers.
    template <class Cfg>
    WSRegistry<Cfg>& RegistryOf();
    // Queues body on the task executor; it does not run once the manager is being destroyed.
    void AddConnectionTask(std::function<void()> body);
    // From now on queued connection tasks do nothing; the registries are emptied.
    void EndConnectionTasks();
    template <class Connection>
    bool _SendSocketConnectionNotification(const Connection& connection, bool connected);
    // Closes every registered connection with the shutdown reason, plain ones first.
    void CloseRegisteredConnections();
    void InitializeHTTPS();
    // Binds an HTTP server on the port, over TLS when a context is given; a port that cannot be bound is
    // logged and left without one.
    void InitializeHTTP(std::unique_ptr<RestServer>& server, uint16_t port,
                        const Poco::Net::Context::Ptr& context = nullptr);
    void LoadLegacyProvider();
    void Log(int level, const char* component, int line, const std::string& text) const;

    uint32_t m_openWaitTimeoutMs = 3000;
    // Guards both registries: executor tasks, the io threads' message routing and the stop all use them.
    std::mutex m_registryMutex;
    WSRegistry<PlainWSConfig> m_mapWSConnections;
    WSRegistry<websocketpp::config::asio_tls> m_mapWSSConnections;
    // Shared with queued connection tasks, which may run after the manager has gone.
    struct TaskGuard {
        std::mutex mutex;
        bool alive = true;
    };
    std::shared_ptr<TaskGuard> m_pTaskGuard = std::make_shared<TaskGuard>();
    std::mutex m_mutex;
    std::shared_ptr<WSServer> m_pWSServer;
    std::shared_ptr<WSSServer> m_pWSSServer;
    std::shared_ptr<WSServer> m_pWSServer2;
    std::shared_ptr<WSSServer> m_pWSSServer2;
    std::unique_ptr<IoThread> m_pWSThread2;
    std::unique_ptr<IoThread> m_pWSSThread2;
    std::unique_ptr<IoThread> m_pWSThread;
    std::unique_ptr<IoThread> m_pWSSThread;
    std::unique_ptr<Poco::ThreadPool> m_pThreadPool;
    // Shared by the four REST servers, as their pool is.
    std::shared_ptr<ConnectionGuard> m_pConnectionGuard;
    std::unique_ptr<RestServer> m_pHTTPServer;
    std::unique_ptr<RestServer> m_pHTTPServer2;
    std::unique_ptr<RestServer> m_pHTTPSServer;
    std::unique_ptr<RestServer> m_pHTTPSServer2;
    bool m_bHTTPStarted = false;
    // Between Poco's SSL initialisation and its release.
    bool m_bSSLInitialized = false;
    Poco::SharedPtr<Poco::Net::InvalidCertificateHandler> m_pCertificateHandler;
    // The REST roots the router obtained, by softphone name; only routing tasks touch it.
    std::map<std::string, std::shared_ptr<kolt_sdk::restadapter::CRestHandler>, std::less<>> m_mapRESTHandlers;
    std::string m_strCertificateFile;
    std::string m_strPrivateKeyFile;
    std::shared_ptr<kolt_sdk::logmanager::ILogManager> m_pLogManager;
    OSSL_PROVIDER* m_pLegacyProvider = nullptr;
    IWBCCFactory* m_pFactory;
};

} // namespace BrowserCallListener
