#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/logkeeper/log_manager.h"
#include "sdk/adapters/ucone/broadsoft_message.h"
#include "sdk/adapters/ucone/broadsoft_websocket_client.h"
#include "sdk/adapters/ucone/process_tracker.h"

namespace kolt_sdk::uconebridge {

class IBroadSoftConnection {
public:
    virtual ~IBroadSoftConnection() = default;
    // One command; true when the UC-One client answered 200. Blocks the caller for at most the time-out.
    virtual bool SendRESTRequest(const std::string& command, const std::string& id, const std::string& extra) = 0;
    // Stops registering, closes the channel; no listener call runs or follows once it returns.
    virtual void DestroyConnection() = 0;
};

// What the connection reports, on the service's task executor.
class IBroadSoftConnectionListener {
public:
    virtual ~IBroadSoftConnectionListener() = default;
    virtual void OnConnectionChanged(bool signedIn) = 0;
    virtual void OnMessageReceived(const CBroadSoftMessage& message) = 0;
};

// The bridge's link to the UC-One client: registers as an add-in, opens the notification channel with the
// session id it gets, subscribes to call events, forwards call notifications while signed in, and sends
// the headset's commands. Whenever the registration ends without a usable session, or the channel ends,
// it reports signed out (if signed in) and registers again one retry interval later.
class CBroadSoftConnection : public IBroadSoftConnection,
                             public IProcessObserver,
                             public IBroadSoftWSClientListener,
                             public std::enable_shared_from_this<CBroadSoftConnection> {
    struct Passkey {};

public:
    // Made only here, so the registration thread starts once the connection is shared.
    static std::shared_ptr<CBroadSoftConnection>
    Create(std::shared_ptr<logmanager::ILogManager> logManager, IBroadSoftConnectionListener& listener,
           int retryIntervalMs, std::chrono::milliseconds channelDelay = std::chrono::seconds(10));

    CBroadSoftConnection(Passkey, std::shared_ptr<logmanager::ILogManager> logManager,
                         IBroadSoftConnectionListener& listener, int retryIntervalMs,
                         std::chrono::milliseconds channelDelay);
    ~CBroadSoftConnection() override;

    bool SendRESTRequest(const std::string& command, const std::string& id, const std::string& extra) override;
    void DestroyConnection() override;

    void ProcessStarted() override;
    void ProcessEnded() override;

    void OnMessageReceived(const std::string& text) override;
    void OnConnectionChanged(bool connected) override;

    // Time-out of every HTTP exchange with the UC-One client.
    static constexpr std::chrono::seconds kRequestTimeout{3};

private:
    enum class Attempt { Failed, NoChannel, ChannelStarted };

    void StartRegistration();
    void StopRegistration();
    void PerformRegistration();
    Attempt RegisterOnce(const std::string& body);
    bool CreateWSClient(const std::string& body);
    // Closes the held channel (joining its thread) and forgets the session; registration thread or teardown.
    void DropChannel();
    void SubscribeforEvents() const;
    std::string SessionId() const;
    // Runs call on the listener unless the connection is torn down; teardown waits for a running call.
    template <class Call>
    void CallListener(Call call);
    void Log(int level, const char* component, const std::string& text) const;

    std::atomic<bool> m_signedIn{false};
    mutable std::mutex m_stateMutex; // session id, websocket client, stop and channel flags
    std::condition_variable m_wake;
    std::string m_sessionId;
    std::thread m_registrationThread;
    std::shared_ptr<CBroadSoftWebSocketClient> m_wsClient;
    const std::shared_ptr<logmanager::ILogManager> m_logManager;
    IBroadSoftConnectionListener& m_listener;
    bool m_stop = false;
    bool m_channelEnded = false;
    const int m_retryIntervalMs;
    const std::chrono::milliseconds m_channelDelay;

    std::mutex m_listenerMutex; // held across listener calls: teardown waits for them
    bool m_listenerLive = true;
};

} // namespace kolt_sdk::uconebridge
