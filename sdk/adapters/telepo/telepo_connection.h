#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/logkeeper/log_manager.h"
#include "sdk/adapters/telepo/telepo_engine_events.h"

namespace kolt_sdk::telepobridge {

class ITelepoConnection {
public:
    virtual ~ITelepoConnection() = default;
    virtual void InitializeTelepoEventListener() = 0;
    virtual void DestroyTelepoConnection() = 0;
    virtual bool Redial(const std::string& remotePartyId) const = 0;
    virtual void AcceptCall(const std::string& callId) = 0;
    virtual void EndCall(const std::string& callId) = 0;
    virtual void HoldCall(const std::string& callId) = 0;
    virtual void ResumeCall(const std::string& callId) = 0;
    virtual void RejectCall(const std::string& callId) = 0;
    virtual bool MuteCall(bool muted) = 0;
};

// The integration's identity towards the engine, from the owner-only file "telepo.json" of the service data
// folder ({"apiKey": ..., "vendorId": ...}); empty values when it is missing, unreadable or open to others.
struct TelepoCredentials {
    std::string apiKey;
    std::string vendorId;
};
TelepoCredentials ReadTelepoCredentials(const std::shared_ptr<logmanager::ILogManager>& logManager);

// The adapter's link to the Mitel engine: a thread of its own starts the engine client and waits until it is
// stopped; the headset's actions become CallService calls on the accepted engine service. Engine errors
// pass to the caller.
class CTelepoConnection : public ITelepoConnection {
public:
    CTelepoConnection(std::shared_ptr<logmanager::ILogManager> logManager, ITelepoSoftPhoneEvents& events);
    ~CTelepoConnection() override;

    void InitializeTelepoEventListener() override;
    // Waits for the thread; a second call returns at once.
    void DestroyTelepoConnection() override;
    bool IsGetCallServiceValid() const;

    bool Redial(const std::string& remotePartyId) const override;
    void AcceptCall(const std::string& callId) override;
    void EndCall(const std::string& callId) override;
    void HoldCall(const std::string& callId) override;
    void ResumeCall(const std::string& callId) override;
    void RejectCall(const std::string& callId) override;
    bool MuteCall(bool muted) override;

private:
    void Log(const char* tag, int line, const std::string& text) const;
    // The accepted service's CallService, null while there is none.
    std::shared_ptr<mitel::CallService> CallService() const;

    std::thread m_thread;
    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    mutable std::mutex m_mutex; // the connection manager member, written by the thread
    std::shared_ptr<CConnectionManager> m_pConnectionManager;
    ITelepoSoftPhoneEvents& m_events;
};

} // namespace kolt_sdk::telepobridge
