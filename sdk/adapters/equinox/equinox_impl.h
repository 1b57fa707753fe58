#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "platform/logkeeper/log_manager.h"
#include "sdk/adapters/equinox/equinox_call_control_listener.h"
#include "sdk/adapters/equinox/equinox_connection_manager.h"
#include "sdk/common/callcontrol_logger.h"
#include "sdk/common/sp_adapter_interfaces.h"

namespace kolt_sdk::equinoxbridge {

// The adapter of the Avaya Workplace client (its process runs as Avaya Equinox or Avaya IX Workplace), one
// per process while the client is installed. Softphone states come from the connection manager and go to
// the device library; headset requests come from the listener and go to the client.
class CEquinoxImpl : public IEquinoxSPEvents, public IEquinoxHSEvents, public softphone_hub::ISPAdapterInterface {
public:
    // The first call creates the adapter; later calls, until Destroy, return it and ignore their arguments.
    static std::shared_ptr<CEquinoxImpl> CreateInstance(std::shared_ptr<logmanager::ILogManager> logManager,
                                                        const std::string& softphoneName,
                                                        std::shared_ptr<softphone_hub::IInstalledSPFinder> finder);
    static std::shared_ptr<CEquinoxImpl> GetInstance();
    // Stops the connection and clears the process-wide instance; holders keep the object alive.
    static void Destroy();

    CEquinoxImpl(std::shared_ptr<logmanager::ILogManager> logManager, const std::string& softphoneName,
                 std::shared_ptr<softphone_hub::IInstalledSPFinder> finder);
    ~CEquinoxImpl() override;

    // IEquinoxSPEvents, on the task-executor thread.
    void RequestLogin(bool login) override;
    void ProcessIncomingCall(const std::string_view& callId) override;
    void ProcessOutgoingCall(const std::string_view& callId) override;
    void ProcessActiveCall(const std::string_view& callId) override;
    void ProcessEndCall(const std::string_view& callId, bool wasMuted) override;
    void ProcessHoldCall(const std::string_view& callId) override;
    void ProcessResumeCall(const std::string_view& callId) override;
    void ProcessMuteCall(bool muted) override;

    // ISPAdapterInterface
    void SetIsPreferredSP(bool preferred) override;
    void NotifyDeviceState(const std::string& device, const std::string& state) override;
    std::string GetID() const override;

    // IEquinoxHSEvents, on the device library's threads.
    void AcceptCall(const std::string_view& callId) override;
    void EndCall(const std::string_view& callId) override;
    void HoldCall(const std::string_view& callId) override;
    void ResumeCall(const std::string_view& callId) override;
    void RejectCall(const std::string_view& callId) override;
    void MuteACall(bool mute) override;
    void Redial(const std::string_view& id) override;
    void Offhook(const std::string_view& device) override;

    // The device library's listener, for tests that play the library's calls.
    CEquinoxCallControlListener& Listener() { return m_listener; }

private:
    void Log(const char* component, const std::string& text, int level = logmanager::LOG_DEBUG) const;

    static std::mutex ms_instanceMutex;
    static std::shared_ptr<CEquinoxImpl> ms_pActiveInstance;

    std::shared_ptr<logmanager::ILogManager> m_logManager;
    AdapterCommon::CCallControlLogger m_logger;
    std::string m_softphoneName;
    std::mutex m_mutex;
    CEquinoxCallControlListener m_listener;
    // Declared after the listener and the logger it was given, so it goes before them.
    std::unique_ptr<kolt::callcontrol::sdk::ICallControlInterface> m_callControl;
    std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> m_softphoneEventHandler;
    std::atomic<bool> m_isPreferredSP{false};
    std::shared_ptr<IEquinoxConnectionManager> m_connectionManager;
};

} // namespace kolt_sdk::equinoxbridge
