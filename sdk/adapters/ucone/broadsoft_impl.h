#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "platform/logkeeper/log_manager.h"
#include "sdk/adapters/ucone/broadsoft_call_control_listener.h"
#include "sdk/adapters/ucone/broadsoft_connection_manager.h"
#include "sdk/common/callcontrol_logger.h"
#include "sdk/common/sp_adapter_interfaces.h"

namespace kolt_sdk::uconebridge {

// The adapter of the UC-One client ("Communicator"), one per process while the client is installed. It
// owns the device library's call-control object with its headset listener, and the connection manager
// that talks to the client. UC-One's sign-in and call states go to the device library; headset
// requests go to UC-One, redial only while this is the preferred softphone.
class CBroadSoftImpl : public softphone_hub::ISPAdapterInterface, public IBroadSoftSPEvents, public IBroadSoftHSEvents {
    struct Passkey {};

public:
    // The first call creates the adapter; later calls, until Destroy, return it and ignore their arguments.
    // channelDelay: the wait before the notification channel opens after a registration.
    static std::shared_ptr<CBroadSoftImpl>
    CreateInstance(std::shared_ptr<logmanager::ILogManager> logManager, const std::string& softphoneName,
                   std::shared_ptr<softphone_hub::IInstalledSPFinder> finder, int interval,
                   std::chrono::milliseconds channelDelay = std::chrono::seconds(10));
    // Stops the connection to UC-One; the adapter is no longer the process's instance.
    void Destroy();

    CBroadSoftImpl(Passkey, std::shared_ptr<logmanager::ILogManager> logManager, const std::string& softphoneName,
                   std::shared_ptr<softphone_hub::IInstalledSPFinder> finder, int interval,
                   std::chrono::milliseconds channelDelay);
    ~CBroadSoftImpl() override;

    // ISPAdapterInterface
    void SetIsPreferredSP(bool preferred) override;
    void NotifyDeviceState(const std::string& device, const std::string& state) override;
    std::string GetID() const override;
    bool IsPreferredSP() const { return m_isPreferredSP; }

    // IBroadSoftSPEvents, on the task executor.
    void RequestLogin(bool login) override;
    void ProcessIncomingCall(const std::string_view& callId) override;
    void ProcessOutgoingCall(const std::string_view& callId) override;
    void ProcessActiveCall(const std::string_view& callId) override;
    void ProcessEndCall(const std::string_view& callId) override;
    void ProcessHoldCall(const std::string_view& callId) override;
    void ProcessResumeCall(const std::string_view& callId) override;
    void ProcessMuteCall(bool muted) override;

    // IBroadSoftHSEvents, on the device library's threads.
    void AcceptBroadSoftCall(const std::string_view& callId) override;
    void EndBroadSoftCall(const std::string_view& callId) override;
    void HoldBroadSoftCall(const std::string_view& callId) override;
    void ResumeBroadSoftCall(const std::string_view& callId) override;
    void RejectBroadSoftCall(const std::string_view& callId) override;
    void MuteBroadSoftCall(bool mute) override;
    void RedialLastUser(const std::string_view& id) override;
    void OffhookEvent(const std::string_view& device) override;

private:
    void Log(const char* component, const std::string& text, int level = logmanager::LOG_DEBUG) const;

    static std::mutex m_mutexBSF;
    static std::shared_ptr<CBroadSoftImpl> m_pBroadSoftInstance;

    std::shared_ptr<logmanager::ILogManager> m_logManager;
    AdapterCommon::CCallControlLogger m_logger;
    const std::string m_softphoneName;
    std::shared_ptr<IBroadSoftConnectionManager> m_connectionManager;
    CBroadSoftCallControlListener m_listener;
    std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> m_softphoneEventHandler;
    std::atomic<bool> m_isPreferredSP{false};
    // Last, so it goes first: the device library calls the listener and the logger until it is deleted.
    std::unique_ptr<kolt::callcontrol::sdk::ICallControlInterface> m_callControl;
};

} // namespace kolt_sdk::uconebridge
