#pragma once

// One browser softphone on the REST API: the owner of its REST root and its call-control listener, the
// hub's adapter for it, and the keeper of its device-library instance between login and logout.

#include <atomic>
#include <memory>
#include <string>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "platform/logkeeper/log_manager.h"
#include "sdk/adapters/browserphone/rest_call_control_listener.h"
#include "sdk/browsercalllistener/rest_handler.h"
#include "sdk/common/callcontrol_logger.h"
#include "sdk/common/sp_adapter_interfaces.h"

namespace kolt_sdk::restsfadapter {

// The REST root calls the IRESTSFHandler callbacks on the executor thread, one at a time; the hub calls
// the ISPAdapterInterface operations on its own threads. Reports that need the library's event handler
// and come before the first login update the listener and call nothing.
class CRESTSoftPhone : public softphone_hub::ISPAdapterInterface, public restadapter::IRESTSFHandler {
public:
    CRESTSoftPhone(const std::string& id, const std::string& name, softphone_hub::ISPAdapterListener& hub,
                   std::shared_ptr<logmanager::ILogManager> log);
    ~CRESTSoftPhone() override;

    CRESTSoftPhone(const CRESTSoftPhone&) = delete;
    CRESTSoftPhone& operator=(const CRESTSoftPhone&) = delete;

    // ---- ISPAdapterInterface ----
    void SetIsPreferredSP(bool preferred) override;
    void NotifyDeviceState(const std::string& device, const std::string& state) override;
    std::string GetID() const override;

    // ---- IRESTSFHandler ----
    int RESTSoftPhoneRegister(const std::string& name, const std::string& iconImage, bool redialSupported,
                              bool offHookSupported, bool muteSupported, std::string& error) override;
    int RESTSoftPhoneUnRegister(bool flag, std::string& error) override;
    int RESTSoftPhoneConnectionChanged(bool loggedIn, std::string& error) override;
    int CallCreated(WBCC::CallDirection direction, const std::string& callId, std::string& error) override;
    int CallRejected(const std::string& callId, std::string& error) override;
    int CallHeld(const std::string& callId, std::string& error) override;
    int CallResumed(const std::string& callId, std::string& error) override;
    int CallAccepted(const std::string& callId, WBCC::CallDirection direction, std::string& error) override;
    int CallEnded(const std::string& callId, std::string& error) override;
    int CallMuted(bool muted, std::string& error) override;
    int CallFailed(const std::string& callId, std::string& error) override;
    int ConfCallCreated(const std::string& confId, std::string& error) override;
    int ConfCallEnded(const std::string& confId, std::string& error) override;
    int ConfCallOnHold(const std::string& confId, std::string& error) override;
    int ConfCallResumed(const std::string& confId, std::string& error) override;
    int OffHookResponse(int responseId, std::string& error) override;
    int EnableLogging(const std::string& logFileName, std::string& error) override;
    int DisableLogging(std::string& error) override;
    int ActiveDeviceChanged(int headsetStatus, const std::string& headsetPath, std::string& error) override;
    int RedialLastUserResponse(int responseId, const char* number, std::string& error) override;
    int DNDCallAccepted(const std::string& callId, WBCC::CallDirection direction, std::string& error) override;
    int SetPresenceRequest(std::string& softphoneName, std::string& presence) override;
    int SetIMNotification() override;
    int SetPresentingStatus(bool presenting) override;
    int GetSystemInformation(std::string& productName, std::string& productVersion, std::string& fileVersion) override;
    int SetDNDStatus(bool dnd) override;

    std::shared_ptr<restadapter::CRestHandler> GetRESTHandler() const { return m_pRestHandler; }
    void DestroyCallControlInterface();
    bool IsPreferredSP() const { return m_boIsPreferredSP; }
    // The listener, for tests that play the device library.
    restadapter::CRESTCallControlListener& Listener() { return m_callControlListener; }

private:
    void Log(int line, const std::string& text, const char* tag) const;
    // Empty id: error takes text and the result is 6.
    static bool RefuseEmpty(const std::string& id, const char* text, std::string& error);

    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    std::unique_ptr<kolt::callcontrol::sdk::ICallControlInterface> m_pCallControlInterface;
    std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> m_pSoftphoneEventHandler;
    AdapterCommon::CCallControlLogger m_callControlLogger;
    softphone_hub::ISPAdapterListener& m_rSPAdapterListener;
    std::shared_ptr<restadapter::CRestHandler> m_pRestHandler;
    restadapter::CRESTCallControlListener m_callControlListener;
    std::atomic<bool> m_boIsPreferredSP{false};
    const std::string m_strSoftphoneName;
    std::string m_strSoftphoneBrandName;
    std::string m_strSoftphoneVersion;
};

} // namespace kolt_sdk::restsfadapter
