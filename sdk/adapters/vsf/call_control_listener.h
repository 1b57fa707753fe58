#pragma once

// The VSF bridge's listener of the device library: headset actions for one softphone connection become
// VSF events on that connection, and the resulting call and mute state goes back to the library.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "platform/logkeeper/log_manager.h"
#include "sdk/adapters/vsf/vsf_connection.h"
#include "sdk/adapters/vsf/vsf_xml_message.h"
#include "sdk/common/sp_adapter_interfaces.h"

namespace kolt_sdk::vsfbridge {

// The device library calls the listener operations on its threads; the connection adapter calls the
// setters from its message handling. Two locks: the list lock guards the headsets, the state lock
// everything else; neither is held across a call into the writer, the library or the hub, except that
// HeadsetAvailable keeps the list lock across its HeadsetConnected so that one headset is announced
// once. Each call writes its event whether or not the softphone is logged in; what it reports to the
// library needs the event handler, which exists from login on.
class CCallControlListener : public kolt::callcontrol::sdk::ICallControlListener {
public:
    CCallControlListener(std::shared_ptr<logmanager::ILogManager> log, softphone_hub::ISPAdapterListener& hub,
                         std::shared_ptr<VsfConnection> connection);
    ~CCallControlListener() override;

    CCallControlListener(const CCallControlListener&) = delete;
    CCallControlListener& operator=(const CCallControlListener&) = delete;

    // --- from the device library ---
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
    void SetMuteStatus(bool mute) override;
    void OffHook(const std::string& instanceId) override;
    void Redial(const std::string& instanceId) override;
    void ResponseSystemInformation(const std::string& product, const std::string& version) override;

    // --- from the connection adapter ---
    void SetSoftphoneName(const std::string& name);
    void SetSoftphoneBrandName(const std::string_view& brand);
    void SetSoftphoneVersion(const std::string_view& version);
    void UpdateIsPreferredSP(bool preferred);
    void SetRedialSupportFlag(bool supported);
    void SetSoftphoneEventHandler(std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> handler);
    // Drops the event handler. When the hub last heard "logged in" from the library it is told "not
    // logged in" now: the library's own report of a logout is lost when its instance is deleted at once.
    void ResetSoftphoneEventHandler();
    void SetIncomingCallFlag(const std::string& callId);
    // Forgets the ringing call only when it is callId.
    void ClearIncomingCallFlag(const std::string& callId);
    void SetActiveCallID(const std::string& callId);
    void SetSocketActiveHeadsetPath(const std::string& devicePath);
    void SetKoltActiveInstanceId(const std::string& instanceId);
    // The softphone's own mute state; sends nothing.
    void UpdateMuteStatus(bool mute);
    // Instance id of the first listed headset with that device path; empty when none has it.
    std::string GetMatchingDeviceInstanceID(const std::string& devicePath);

private:
    static std::string GetDevicePath(const kolt::callcontrol::sdk::DeviceInfo& device);
    // Device path of the first listed headset with that instance id; empty when none has it.
    std::string GetDevicePath(const std::string& instanceId) const;
    // "1", "2", ...: one counter for off-hook and redial, drawn only when a document is sent.
    std::string GetNextResponseID();
    // Repeats the kept mute state to the library (with an event handler).
    void MuteSync() const;
    void Log(int level, const char* tag, int line, const std::string& text) const;

    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    const std::shared_ptr<internal::IVSFXmlMessageInterface> m_pVSFXmlMessage; // the only path to the softphone

    mutable std::mutex m_mutexHeadsetList;
    std::vector<kolt::callcontrol::sdk::DeviceInfo> m_vecAvailableHeadsets; // one per instance id, by arrival

    mutable std::mutex m_mutexState; // guards every field below
    std::string m_strSocketActiveHeadsetPath;
    std::string m_strKoltActiveInstanceId;
    std::string m_strIncomingCallID;
    uint32_t m_uiResponseID = 0;
    std::string m_strSoftphoneName;
    std::string m_strSoftphoneBrandName;
    std::string m_strSoftphoneVersion;
    bool m_boIsPreferredSP = false;
    std::string m_strActiveCallID;
    bool m_boRedialSupport = false;
    softphone_hub::ISPAdapterListener& m_rSPAdapterListener;
    std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> m_pSoftphoneEventHandler;
    bool m_boMuteStatus = false;
    bool m_boReportedLoggedIn = false; // the hub's last report from this listener was "logged in"
};

} // namespace kolt_sdk::vsfbridge
