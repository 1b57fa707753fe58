#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/logkeeper/log_manager.h"
#include "sdk/adapters/telepo/mitel_engine.h"

namespace kolt_sdk::telepobridge {

// Softphone to headset: what the engine reports, as the Telepo adapter hands it to the device library.
class ITelepoSoftPhoneEvents {
public:
    virtual ~ITelepoSoftPhoneEvents() = default;
    virtual void ProcessIncomingCallEvent(std::string_view callId) const = 0;
    virtual void ProcessOutgoingCallEvent(std::string_view callId) const = 0;
    virtual void ProcessAcceptCallEvent(std::string_view callId) const = 0;
    virtual void ProcessEndCallEvent(std::string_view callId) const = 0;
    virtual void ProcessMuteEvent(bool muted) = 0;
    virtual void RequestLoginEvent() = 0;
    virtual void RequestLogoutEvent() = 0;
    virtual void ProcessHoldActiveCallEvent(std::string_view callId) const = 0;
    virtual void ProcessResumeHeldCallEvent(std::string_view callId) const = 0;
    virtual void SetLastOutgoingCallId(std::string_view remotePartyId) = 0;
};

// Accepts one engine service at a time, keeps its client for the headset's commands and installs the event
// handlers in it. The engine calls it on the registry's browser thread; the command path reads the held
// client from the device library's threads, hence the lock.
class CConnectionManager : public mitel::IMitelEngineEvents {
public:
    CConnectionManager(std::shared_ptr<logmanager::ILogManager> logManager, ITelepoSoftPhoneEvents& events);

    bool shouldConnect(uint32_t serviceId, const std::string& name) override;
    void onConnected(uint32_t serviceId, std::shared_ptr<mitel::MitelClient> client) override;
    void onConnectionError(uint32_t serviceId, const std::string& message) override;
    void onDisconnecting(uint32_t serviceId) override;

    // A counted copy: stays usable after the service goes.
    std::shared_ptr<mitel::MitelClient> GetClientHandle() const;
    bool IsServiceIDValid() const;

private:
    void Log(const char* tag, int line, const std::string& text) const;

    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    ITelepoSoftPhoneEvents& m_events;
    mutable std::mutex m_mutex;
    std::shared_ptr<mitel::MitelClient> m_pClient;
    uint32_t m_serviceId = 0;
};

class CCallStateEvents : public mitel::remoting::CallStateEventsIf {
public:
    CCallStateEvents(std::shared_ptr<logmanager::ILogManager> logManager, std::shared_ptr<mitel::MitelClient> client,
                     ITelepoSoftPhoneEvents& events);

    void onConnecting(const std::string& callId) override;
    void onCalling(const std::string& callId) override;
    void onRinging(const std::string& callId) override;
    void onBusy(const std::string& callId) override;
    void onDeclined(const std::string& callId) override;
    void onFailed(const std::string& callId, mitel::remoting::CallFailure failure,
                  const std::string& reasonMessage) override;
    void onConnected(const std::string& callId) override;
    void onOnHold(const std::string& callId) override;
    void onHolding(const std::string& callId) override;
    void onResuming(const std::string& callId) override;
    void onIdle(const std::string& callId) override;
    void onDisconnecting(const std::string& callId) override;
    void onDisconnected(const std::string& callId) override;
    void onDeclining(const std::string& callId) override;
    void onRemoteHold(const std::string& callId) override;
    void onTransferring(const std::string& callId) override;
    void onBlindTransferring(const std::string& callId) override;
    void onTerminated(const std::string& callId) override;
    void onCallStateChanged(const std::string& callId, mitel::remoting::CallState state) override;
    void onSystemMicMuteChanged(bool muted) override;

private:
    void Log(const char* tag, int line, const std::string& text) const;

    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    const std::shared_ptr<mitel::MitelClient> m_pClient;
    ITelepoSoftPhoneEvents& m_events;
};

class CCallLifecycleEvents : public mitel::remoting::CallLifecycleEventsIf {
public:
    CCallLifecycleEvents(std::shared_ptr<logmanager::ILogManager> logManager, ITelepoSoftPhoneEvents& events);

    void onCallCreated(const std::string& callId) override;
    void onCallTerminated(const std::string& callId) override;

private:
    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    ITelepoSoftPhoneEvents& m_events;
};

class CEngineEvents : public mitel::remoting::EngineEventsIf {
public:
    // Asks the engine whether its softphone is signed in already, and reports the login if so.
    CEngineEvents(std::shared_ptr<logmanager::ILogManager> logManager, std::shared_ptr<mitel::MitelClient> client,
                  ITelepoSoftPhoneEvents& events);

    void onSigningIn() override;
    void onSigningInFailed(mitel::remoting::SigningInFailure reason) override;
    void onSignedIn() override;
    void onSigningOut(mitel::remoting::SignoutReason reason) override;
    void onSignedOut(mitel::remoting::SignoutReason reason) override;

private:
    void Log(const char* tag, int line, const std::string& text) const;

    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    const std::shared_ptr<mitel::MitelClient> m_pClient;
    ITelepoSoftPhoneEvents& m_events;
};

} // namespace kolt_sdk::telepobridge
