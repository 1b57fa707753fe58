#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/logkeeper/log_manager.h"

namespace kolt_sdk::uconebridge {

// What the notification channel reports, always on the service's task executor, in the order it happened.
class IBroadSoftWSClientListener {
public:
    virtual ~IBroadSoftWSClientListener() = default;
    virtual void OnMessageReceived(const std::string& text) = 0;
    virtual void OnConnectionChanged(bool connected) = 0;
};

// The bridge's end of the UC-One notification channel: a plain websocket to
// base address + "/channel?session_id=" + session id, run on a thread of its own. It only receives.
// Each channel event becomes a task; a task holds the listeners weakly, so it never reaches a
// listener that has gone.
class CBroadSoftWebSocketClient {
public:
    // Throws when the network transport cannot be initialised. firstConnectDelay: the wait before the
    // one connection attempt (the UC-One client needs time to set the session up).
    CBroadSoftWebSocketClient(std::shared_ptr<logmanager::ILogManager> logManager, const std::string& baseAddress,
                              const std::string& sessionId,
                              std::chrono::milliseconds firstConnectDelay = std::chrono::seconds(10));
    ~CBroadSoftWebSocketClient();
    CBroadSoftWebSocketClient(const CBroadSoftWebSocketClient&) = delete;
    CBroadSoftWebSocketClient& operator=(const CBroadSoftWebSocketClient&) = delete;

    // Starts the client thread; once per client.
    void ConnectWebSocket();
    // Closes the channel and ends the thread, also during the first-connect delay; returns once the
    // thread has ended. A second call does nothing.
    void DisconnectWebSocket();

    void AddBroadSoftMessageListener(const std::weak_ptr<IBroadSoftWSClientListener>& listener);
    void RemoveBroadSoftMessageListener(const IBroadSoftWSClientListener* listener);

private:
    struct Endpoint;
    using Listeners = std::vector<std::weak_ptr<IBroadSoftWSClientListener>>;

    void BroadSoftClientThreadProc();
    // Handlers on the client thread: each posts its work as a task and returns.
    void OnOpen();
    void OnFail(const std::string& error);
    void OnClose();
    void OnMessage(const std::string& payload);
    Listeners Snapshot() const;
    void Log(int level, const char* component, const std::string& text) const;

    const std::shared_ptr<logmanager::ILogManager> m_logManager;
    std::unique_ptr<Endpoint> m_endpoint;
    const std::string m_baseAddress;
    const std::string m_sessionId;
    const std::chrono::milliseconds m_firstConnectDelay;

    mutable std::mutex m_listenerMutex;
    Listeners m_listeners;

    std::mutex m_disconnectMutex; // held for the whole of DisconnectWebSocket
    std::mutex m_stateMutex;      // the stop request and the connect step
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace kolt_sdk::uconebridge
