#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/logkeeper/log_manager.h"
#include "sdk/uibridge/iwebsocket_server.h"

namespace kolt_sdk::uibridge {

// The websocket library's own error lines, written into the service log instead of standard error.
class LibraryLogBuffer : public std::streambuf {
public:
    explicit LibraryLogBuffer(std::shared_ptr<logmanager::ILogManager> logManager)
        : m_logManager(std::move(logManager)) {}

protected:
    int overflow(int c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;

private:
    std::shared_ptr<logmanager::ILogManager> m_logManager;
    std::string m_line;
};

// One TLS websocket server on a loopback address with the one thread that runs its io loop. Every event
// of the library reaches the registered callbacks on that thread; nothing a callback throws leaves into
// the library, so one bad event never ends accepting.
//
// The server object is created by StartListening and released by StopListening (or when accepting cannot
// start); other threads only ever use a copy taken under m_serverMutex, so a release cannot free it under
// a Send.
class CWebSocketServer : public IWebSocketServer {
public:
    CWebSocketServer(std::string bindAddress, uint16_t port, bool secure,
                     std::shared_ptr<logmanager::ILogManager> logManager);
    // Stops listening and joins the accept thread.
    ~CWebSocketServer() override;

    CWebSocketServer(const CWebSocketServer&) = delete;
    CWebSocketServer& operator=(const CWebSocketServer&) = delete;

    bool StartListening(std::string& error) override;
    // Stops accepting, closes the open connections with 1001 (going away), lets the loop finish for a
    // short while, then stops it and joins the thread. Returns also when clients do not answer.
    void StopListening() override;
    void Reset() override;
    void OnHTTPS(ConnectionHandle handle) override;
    void OnOpen(ConnectionHandle handle) override;
    void OnClose(ConnectionHandle handle) override;
    void OnWSSMessage(ConnectionHandle handle, WssMessagePtr message) override;
    void OnFail(ConnectionHandle handle) override;
    void Send(ConnectionHandle handle, const std::string& text) override;
    TlsContextPtr OnTLSInit(ConnectionHandle handle) override;
    bool DoesConnectionHandleExist(ConnectionHandle handle) override;
    void CloseConnection(ConnectionHandle handle) override;
    void SetOnOpen(ConnectionCallback callback) override;
    void SetOnClose(ConnectionCallback callback) override;
    void SetOnFail(ConnectionCallback callback) override;
    void SetOnWSSMessage(MessageCallback callback) override;
    void SetOnHTTPS(ConnectionCallback callback) override;
    void SetOnTLSInit(TlsInitCallback callback) override;
    std::shared_ptr<WssServer> GetServerObject() override;
    void SetAccessPolicy(const UiAccessPolicy& policy) override;

    // Recorded only: the server speaks TLS whatever it says.
    bool IsSecure() const { return m_secure; }

    // How long StopListening lets open connections finish their close handshake.
    static constexpr int kStopGraceMs = 2000;

private:
    void InitServices();
    void ConnectionAcceptThread(std::shared_ptr<WssServer> server);
    void ReleaseServer();
    void Log(int level, const char* component, int line, const std::string& text) const;
    // Runs a callback on the io thread; whatever it throws is logged and stays here.
    template <class Call>
    void Guarded(const char* event, Call&& call);

    // Before TLS: refuses a peer whose socket belongs to a user that is not allowed.
    void CheckPeer(ConnectionHandle handle);
    // In the websocket handshake: refuses an Origin that is not allowed.
    bool ValidateOrigin(ConnectionHandle handle);

    std::shared_ptr<logmanager::ILogManager> m_logManager;
    // Outlives every server object made here: the library writes through a plain pointer.
    LibraryLogBuffer m_libraryLogBuffer;
    std::ostream m_libraryLog;
    std::string m_bindAddress;
    uint16_t m_port;
    bool m_secure;

    mutable std::mutex m_serverMutex;
    std::shared_ptr<WssServer> m_server;

    // StartListening and StopListening run one at a time.
    std::mutex m_lifecycleMutex;
    std::thread m_acceptThread;
    std::mutex m_threadMutex;
    std::condition_variable m_threadEnded;
    bool m_threadRunning = false;

    ConnectionCallback m_onOpen;
    TlsInitCallback m_onTLSInit;
    ConnectionCallback m_onClose;
    ConnectionCallback m_onFail;
    MessageCallback m_onMessage;
    ConnectionCallback m_onHTTP;

    std::mutex m_policyMutex;
    UiAccessPolicy m_policy;

    // Connections that opened and have not closed yet, to close them when listening stops. Io thread only.
    std::set<ConnectionHandle, std::owner_less<ConnectionHandle>> m_openConnections;
};

} // namespace kolt_sdk::uibridge
