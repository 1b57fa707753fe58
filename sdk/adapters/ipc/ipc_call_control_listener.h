#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "platform/logkeeper/log_manager.h"
#include "sdk/adapters/ipc/ipc_message.h"
#include "sdk/common/sp_adapter_interfaces.h"

namespace kolt_sdk::ipc_bridge {

using internal::secure_ipc::CIPCMessage;

// The IPC adapter as its headset listener reaches it: the way back to the softphone. Any thread.
class IIpcBridgeInterface {
public:
    virtual ~IIpcBridgeInterface() = default;
    virtual std::string GetDefaultHeadsetInstanceID() = 0;
    virtual bool IsPreferredSP() = 0;
    // False when the secure server refused the message.
    virtual bool SendMessageToSoftphone(const CIPCMessage& message) = 0;
};

// The device library's listener for one IPC softphone: each headset request becomes one message to the
// softphone, login changes go to the hub first and then to the softphone, and off-hook and redial go
// out only for the preferred softphone. Called on the library's threads; owns no thread.
class CCallControlListener : public kolt::callcontrol::sdk::ICallControlListener {
public:
    CCallControlListener(IIpcBridgeInterface& adapter, softphone_hub::ISPAdapterListener& hubListener,
                         std::shared_ptr<logmanager::ILogManager> logManager);

    void SetSoftphoneName(const std::string& name);
    void SetSoftphoneBrandName(std::string_view brand);
    void SetSoftphoneVersion(std::string_view version);
    // For the adapter once its call-control object is gone: the library's answer to the logout goes
    // with the object, so the hub hears "not logged in" here when the last report said "logged in".
    void ReportLoggedOut();

    void LoginStatusChanged(kolt::callcontrol::sdk::LoginStatusValue status) override;
    void HeadsetAvailable(const kolt::callcontrol::sdk::DeviceInfo& device) override;
    void HeadsetRemoved(const kolt::callcontrol::sdk::DeviceInfo& device) override;
    void HeadsetConnected(const kolt::callcontrol::sdk::DeviceInfo& device) override;
    void HeadsetDisconnected(const kolt::callcontrol::sdk::DeviceInfo& device) override;
    void AcceptCall(const std::string& callId) override;
    void HoldCall(const std::string& callId) override;
    void ResumeCall(const std::string& callId) override;
    void EndCall(const std::string& callId) override;
    void RejectCall(const std::string& callId) override;
    void RequestMuteStatus() override;
    void SetMuteStatus(bool muted) override;
    void OffHook(const std::string& deviceInstanceId) override;
    void Redial(const std::string& deviceInstanceId) override;
    void ResponseSystemInformation(const std::string& productName, const std::string& version) override;

private:
    void Log(const char* component, int line, const std::string& text, int level = logmanager::LOG_DEBUG) const;
    // Tells the hub under the stored texts and remembers what it said.
    void Report(bool loggedIn);
    void SendHeadsetEvent(internal::secure_ipc::Events event, const kolt::callcontrol::sdk::DeviceInfo& device);
    void SendCallEvent(internal::secure_ipc::Events event, const std::string& callId);

    IIpcBridgeInterface& m_rAdapter;
    softphone_hub::ISPAdapterListener& m_rHubListener;
    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;

    // Written by the adapter at login, read on the library's threads; never held across a call out.
    mutable std::mutex m_mutex;
    std::string m_strSoftphoneName;
    std::string m_strSoftphoneBrandName;
    std::string m_strSoftphoneVersion;
    bool m_bReportedLoggedIn = false;
};

} // namespace kolt_sdk::ipc_bridge
