#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/logkeeper/log_manager.h"
#include "sdk/adapters/equinox/equinox_connection.h"
#include "sdk/adapters/equinox/equinox_json.h"

namespace kolt_sdk::equinoxbridge {

// The Avaya client's registration and call states, towards the device library (the adapter).
class IEquinoxSPEvents {
public:
    virtual ~IEquinoxSPEvents() = default;
    virtual void RequestLogin(bool login) = 0;
    virtual void ProcessIncomingCall(const std::string_view& callId) = 0;
    virtual void ProcessOutgoingCall(const std::string_view& callId) = 0;
    virtual void ProcessActiveCall(const std::string_view& callId) = 0;
    virtual void ProcessEndCall(const std::string_view& callId, bool wasMuted) = 0;
    virtual void ProcessHoldCall(const std::string_view& callId) = 0;
    virtual void ProcessResumeCall(const std::string_view& callId) = 0;
    virtual void ProcessMuteCall(bool muted) = 0;
};

// The headset's requests, towards the Avaya client.
class IEquinoxConnectionManager {
public:
    virtual ~IEquinoxConnectionManager() = default;
    virtual void DestroyConnectionManager() const = 0;
    virtual void RequestAcceptCall(const std::string_view& callId) = 0;
    virtual void RequestEndCall(const std::string_view& callId) = 0;
    virtual void RequestHoldCall(const std::string_view& callId) = 0;
    virtual void RequestResumeCall(const std::string_view& callId) = 0;
    virtual void RequestRejectCall(const std::string_view& callId) = 0;
    virtual void RequestRedialLastUser(const std::string_view& callId) = 0;
    virtual void RequestMute(bool muted) = 0;
};

// Registers with the Avaya client after every connect, turns its messages into softphone events (on the
// task executor) and the headset's requests into Avaya requests (on the caller's thread).
class CEquinoxConnectionManager : public IEquinoxConnectionListener,
                                  public IEquinoxConnectionManager,
                                  public std::enable_shared_from_this<CEquinoxConnectionManager> {
    struct Passkey {};

public:
    // Builds the manager and starts its connection; queued message tasks hold it weakly.
    static std::shared_ptr<CEquinoxConnectionManager> Create(std::shared_ptr<logmanager::ILogManager> logManager,
                                                             IEquinoxSPEvents& spEvents);
    CEquinoxConnectionManager(Passkey, std::shared_ptr<logmanager::ILogManager> logManager, IEquinoxSPEvents& spEvents);
    ~CEquinoxConnectionManager() override;

    // IEquinoxConnectionListener, on the receive thread.
    void ConnectionChanged(bool connected) override;
    void MessageReceived(const std::string& text) override;

    // On the task-executor thread.
    void HandleMessageType(const EquinoxMessage& message);
    void HandleCallEvents(const EquinoxMessage& message);

    // IEquinoxConnectionManager
    void DestroyConnectionManager() const override;
    void RequestAcceptCall(const std::string_view& callId) override;
    void RequestEndCall(const std::string_view& callId) override;
    void RequestHoldCall(const std::string_view& callId) override;
    void RequestResumeCall(const std::string_view& callId) override;
    void RequestRejectCall(const std::string_view& callId) override;
    void RequestRedialLastUser(const std::string_view& callId) override;
    void RequestMute(bool muted) override;

private:
    // Runs work against the adapter unless the manager was destroyed; the destroy waits for it to finish.
    template <class Work>
    void WithEvents(Work work);
    void Log(const char* component, const std::string& text) const;

    std::shared_ptr<logmanager::ILogManager> m_logManager;
    IEquinoxSPEvents& m_spEvents;
    std::shared_ptr<CEquinoxConnection> m_connection;
    CJsonHelper m_jsonHelper{1};

    mutable std::mutex m_idsMutex; // written on the executor, read by the headset's requests
    std::string m_activeCallId;
    std::string m_lastDialledNumber;

    mutable std::mutex m_eventsMutex;
    mutable bool m_destroyed = false; // under m_eventsMutex
};

} // namespace kolt_sdk::equinoxbridge
