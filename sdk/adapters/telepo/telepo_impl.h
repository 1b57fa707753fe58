#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "platform/logkeeper/log_manager.h"
#include "sdk/adapters/telepo/telepo_call_control_listener.h"
#include "sdk/adapters/telepo/telepo_connection.h"
#include "sdk/adapters/telepo/telepo_engine_events.h"
#include "sdk/common/callcontrol_logger.h"
#include "sdk/common/sp_adapter_interfaces.h"

namespace kolt_sdk::telepobridge {

// The adapter of the Telepo client, one per process while the client is installed: the engine's call states
// go to the device library, the headset's buttons to the engine. Destroy must end it before it is dropped.
class CTelepoImpl : public softphone_hub::ISPAdapterInterface,
                    public ITelepoHeadsetEvents,
                    public ITelepoSoftPhoneEvents {
public:
    // The first call creates the adapter; later calls, until Destroy, return it and ignore their arguments.
    static std::shared_ptr<CTelepoImpl> CreateInstance(std::shared_ptr<logmanager::ILogManager> logManager,
                                                       const std::string& softphoneName,
                                                       std::shared_ptr<softphone_hub::IInstalledSPFinder> finder);
    static std::shared_ptr<CTelepoImpl> GetInstance();

    CTelepoImpl(std::shared_ptr<logmanager::ILogManager> logManager, const std::string& softphoneName,
                std::shared_ptr<softphone_hub::IInstalledSPFinder> finder);
    ~CTelepoImpl() override;

    // Deletes the call-control object and stops the connection; returns once its thread has ended.
    void Destroy();

    // ISPAdapterInterface
    void SetIsPreferredSP(bool preferred) override;
    void NotifyDeviceState(const std::string& device, const std::string& state) override;
    std::string GetID() const override;
    bool IsPreferredSP() const { return m_bIsPreferredSP; }

    // ITelepoHeadsetEvents: engine errors end here, logged, never on the device library's thread.
    void AcceptCall(const std::string& callId) override;
    void EndCall(const std::string& callId) override;
    void HoldCall(const std::string& callId) override;
    void ResumeCall(const std::string& callId) override;
    void RejectCall(const std::string& callId) override;
    bool MuteCall(bool muted) override;
    bool Redial(const std::string& id) const override;

    // ITelepoSoftPhoneEvents
    void ProcessIncomingCallEvent(std::string_view callId) const override;
    void ProcessOutgoingCallEvent(std::string_view callId) const override;
    void ProcessAcceptCallEvent(std::string_view callId) const override;
    void ProcessEndCallEvent(std::string_view callId) const override;
    void ProcessMuteEvent(bool muted) override;
    void RequestLoginEvent() override;
    void RequestLogoutEvent() override;
    void ProcessHoldActiveCallEvent(std::string_view callId) const override;
    void ProcessResumeHeldCallEvent(std::string_view callId) const override;
    void SetLastOutgoingCallId(std::string_view remotePartyId) override;

    std::string GetLastOutgoingCallId() const;
    static std::string BrandName(std::string_view softphoneName);

private:
    void Log(const char* tag, int line, const std::string& text, int level = logmanager::LOG_DEBUG) const;
    std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> Handler() const;
    std::shared_ptr<ITelepoConnection> Connection() const;
    // Runs one engine action, containing whatever the engine raises; false when it raised.
    template <class Action>
    bool Guarded(const char* tag, Action action) const;

    static std::shared_ptr<CTelepoImpl> ms_pActiveInstance;

    // Kept for the object's life: log lines may still come from threads that Destroy ends.
    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    AdapterCommon::CCallControlLogger m_callControlLogger;
    std::atomic<bool> m_bIsPreferredSP{false};
    const std::string m_strSoftphoneName;
    mutable std::mutex m_mutex; // the last outgoing id, the handler, the connection and the call control
    std::string m_strLastOutgoingCallId;
    CTelepoCallControlListener m_callControlListener;
    std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> m_pSoftphoneEventHandler;
    std::shared_ptr<ITelepoConnection> m_pConnection;
    // Declared after the listener it was given, so it goes first.
    std::unique_ptr<kolt::callcontrol::sdk::ICallControlInterface> m_pCallControl;
};

} // namespace kolt_sdk::telepobridge
