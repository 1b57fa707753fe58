#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/logkeeper/log_manager.h"
#include "sdk/adapters/ucone/broadsoft_connection.h"

namespace kolt_sdk::uconebridge {

// Softphone events, as the connection manager reports them to the adapter (on the task executor).
class IBroadSoftSPEvents {
public:
    virtual ~IBroadSoftSPEvents() = default;
    virtual void RequestLogin(bool login) = 0;
    virtual void ProcessIncomingCall(const std::string_view& callId) = 0;
    virtual void ProcessOutgoingCall(const std::string_view& callId) = 0;
    virtual void ProcessActiveCall(const std::string_view& callId) = 0;
    virtual void ProcessEndCall(const std::string_view& callId) = 0;
    virtual void ProcessHoldCall(const std::string_view& callId) = 0;
    virtual void ProcessResumeCall(const std::string_view& callId) = 0;
    virtual void ProcessMuteCall(bool muted) = 0;
};

// Headset requests, as the adapter hands them on (on the device library's threads).
class IBroadSoftConnectionManager {
public:
    virtual ~IBroadSoftConnectionManager() = default;
    virtual void DestroyConnectionManager() const = 0;
    virtual void RequestAcceptCall(const std::string_view& callId) = 0;
    virtual void RequestEndCall(const std::string_view& callId) = 0;
    virtual void RequestHoldCall(const std::string_view& callId) = 0;
    virtual void RequestResumeCall(const std::string_view& callId) = 0;
    virtual void RequestRejectCall(const std::string_view& callId) = 0;
    virtual void RequestRedialLastUser() = 0;
    virtual void RequestMute(bool mute) = 0;
};

// Maps UC-One's call states onto the adapter's softphone events and the headset's requests onto UC-One
// commands; remembers the active call for mute and the last outgoing call for redial.
class CBroadSoftConnectionManager : public IBroadSoftConnectionListener, public IBroadSoftConnectionManager {
public:
    // Creates the connection, which starts registering at once.
    CBroadSoftConnectionManager(std::shared_ptr<logmanager::ILogManager> logManager, IBroadSoftSPEvents& events,
                                int interval, std::chrono::milliseconds channelDelay = std::chrono::seconds(10));
    ~CBroadSoftConnectionManager() override;

    void OnConnectionChanged(bool signedIn) override;
    void OnMessageReceived(const CBroadSoftMessage& message) override;

    void DestroyConnectionManager() const override;
    void RequestAcceptCall(const std::string_view& callId) override;
    void RequestEndCall(const std::string_view& callId) override;
    void RequestHoldCall(const std::string_view& callId) override;
    void RequestResumeCall(const std::string_view& callId) override;
    void RequestRejectCall(const std::string_view& callId) override;
    void RequestRedialLastUser() override;
    void RequestMute(bool mute) override;

private:
    void HandleCallState(const CBroadSoftMessage& message);
    void Send(const char* tag, const std::string& logText, const std::string& command, const std::string& id,
              const std::string& extra);
    void Log(int level, const char* component, const std::string& text) const;

    std::shared_ptr<logmanager::ILogManager> m_logManager;
    IBroadSoftSPEvents& m_spEvents;
    std::shared_ptr<IBroadSoftConnection> m_connection;
    // Written on the executor, read by requests on the device library's threads.
    mutable std::mutex m_idsMutex;
    std::string m_activeCallId;
    std::string m_lastOutgoingAddress;
    std::string m_lastOutgoingContactId;
};

} // namespace kolt_sdk::uconebridge
