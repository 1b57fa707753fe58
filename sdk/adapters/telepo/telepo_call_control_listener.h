#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "platform/logkeeper/log_manager.h"
#include "sdk/common/sp_adapter_interfaces.h"

namespace kolt_sdk::telepobridge {

// Headset to softphone: the Telepo adapter's actions, called by its headset listener.
class ITelepoHeadsetEvents {
public:
    virtual ~ITelepoHeadsetEvents() = default;
    virtual void AcceptCall(const std::string& callId) = 0;
    virtual void EndCall(const std::string& callId) = 0;
    virtual void HoldCall(const std::string& callId) = 0;
    virtual void ResumeCall(const std::string& callId) = 0;
    virtual void RejectCall(const std::string& callId) = 0;
    virtual bool MuteCall(bool muted) = 0;
    virtual bool Redial(const std::string& id) const = 0;
};

// The device library's listener for the Telepo softphone: call buttons become the adapter's actions, login
// changes reach the hub. Called on the library's threads.
class CTelepoCallControlListener : public kolt::callcontrol::sdk::ICallControlListener {
public:
    CTelepoCallControlListener(ITelepoHeadsetEvents& events, std::shared_ptr<logmanager::ILogManager> logManager,
                               std::shared_ptr<softphone_hub::IInstalledSPFinder> finder);

    void SetSoftphoneName(std::string_view name);
    void SetSoftphoneBrandName(std::string_view name);
    void SetSoftphoneVersion(std::string_view version);
    void SetSoftphoneEventHandler(std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> handler);
    void ResetSoftphoneEventHandler();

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
    void Log(const char* tag, int line, const std::string& text) const;

    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    mutable std::mutex m_mutex; // the texts and the handler
    std::string m_strSoftphoneName;
    std::string m_strBrandName;
    std::string m_strVersion;
    std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> m_pSoftphoneEventHandler; // held, unused
    const std::shared_ptr<softphone_hub::IInstalledSPFinder> m_pFinder;
    ITelepoHeadsetEvents& m_events;
};

} // namespace kolt_sdk::telepobridge
