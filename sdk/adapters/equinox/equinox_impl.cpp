#include "sdk/adapters/equinox/equinox_impl.h"

#include "sdk/common/common_utilities.h"

namespace kolt_sdk::equinoxbridge {

using common_utils::CCommonUtilities;

namespace {
const std::string kBrandName = "Avaya Inc";

// The hub's finder keeps the adapter and the adapter's listener keeps the finder, so the adapter is never
// released: at exit its connection thread would run on through static destruction. Made by the first
// adapter, this goes before every static that existed by then, and stops and joins that thread first.
struct StopAtExit {
    ~StopAtExit() { CEquinoxImpl::Destroy(); }
};
} // namespace

std::mutex CEquinoxImpl::ms_instanceMutex;
std::shared_ptr<CEquinoxImpl> CEquinoxImpl::ms_pActiveInstance;

std::shared_ptr<CEquinoxImpl> CEquinoxImpl::CreateInstance(std::shared_ptr<logmanager::ILogManager> logManager,
                                                           const std::string& softphoneName,
                                                           std::shared_ptr<softphone_hub::IInstalledSPFinder> finder) {
    static const StopAtExit stopAtExit;
    std::lock_guard<std::mutex> lock(ms_instanceMutex);
    if (!ms_pActiveInstance)
        ms_pActiveInstance = std::make_shared<CEquinoxImpl>(std::move(logManager), softphoneName, std::move(finder));
    return ms_pActiveInstance;
}

std::shared_ptr<CEquinoxImpl> CEquinoxImpl::GetInstance() {
    std::lock_guard<std::mutex> lock(ms_instanceMutex);
    return ms_pActiveInstance;
}

void CEquinoxImpl::Destroy() {
    std::shared_ptr<CEquinoxImpl> instance = GetInstance();
    if (!instance) return;
    {
        std::lock_guard<std::mutex> lock(instance->m_mutex);
        instance->Log("Destroy", "Destroy Called");
        instance->m_connectionManager->DestroyConnectionManager();
    }
    std::lock_guard<std::mutex> lock(ms_instanceMutex);
    if (ms_pActiveInstance == instance) ms_pActiveInstance.reset();
    // The last reference may go with `instance`, outside both locks.
}

CEquinoxImpl::CEquinoxImpl(std::shared_ptr<logmanager::ILogManager> logManager, const std::string& softphoneName,
                           std::shared_ptr<softphone_hub::IInstalledSPFinder> finder)
    : m_logManager(std::move(logManager)), m_logger(m_logManager), m_softphoneName(softphoneName),
      m_listener(m_logManager, m_softphoneName, *this, std::move(finder)) {
    Log("CEquinoxImpl", "Creating AvayaEquinox Adapter");
    const std::string version = CCommonUtilities::GetAppVersion(m_softphoneName);
    m_listener.SetSoftphoneBrandName(kBrandName);
    m_listener.SetSoftphoneVersion(version);
    m_callControl = kolt::callcontrol::sdk::CreateCallControlInstance({m_softphoneName, kBrandName, version},
                                                                      m_listener, m_logger, false);
    if (m_callControl) {
        m_softphoneEventHandler = m_callControl->GetSoftphoneEventHandler();
        if (!m_softphoneEventHandler)
            Log("CEquinoxImpl", "Failed to get softphone handler from call control interface");
    } else {
        Log("CEquinoxImpl", "Failed to create call control interface object");
    }
    m_connectionManager = CEquinoxConnectionManager::Create(m_logManager, *this);
    Log("CEquinoxImpl", "End");
}

CEquinoxImpl::~CEquinoxImpl() {
    // No softphone event may reach a half-destroyed adapter.
    m_connectionManager->DestroyConnectionManager();
    m_softphoneEventHandler.reset();
    const bool hadCallControl = m_callControl != nullptr;
    // Deleting the object waits out a running headset request, which still uses the manager: it goes after.
    m_callControl.reset();
    m_connectionManager.reset();
    // The library answers no logout once its object is gone: the hub would show the client logged in.
    if (hadCallControl) m_listener.ReportLoggedOut();
}

void CEquinoxImpl::Log(const char* component, const std::string& text, int level) const {
    if (m_logManager) m_logManager->Log(level, component, __LINE__, text);
}

void CEquinoxImpl::RequestLogin(bool login) {
    Log(__func__, "Avaya adpater requesting login event");
    if (!m_softphoneEventHandler) return;
    if (login) {
        Log(__func__, "Sending login event");
        m_softphoneEventHandler->SendLoginEvent();
    } else {
        Log(__func__, "Sending logout event");
        m_softphoneEventHandler->SendLogoutEvent();
    }
}

void CEquinoxImpl::ProcessIncomingCall(const std::string_view& callId) {
    const std::string id(callId);
    if (!m_softphoneEventHandler) return;
    Log(__func__, "Creating Avaya Incoming Call " + id);
    m_softphoneEventHandler->SendIncomingCallEvent(id);
}

void CEquinoxImpl::ProcessOutgoingCall(const std::string_view& callId) {
    const std::string id(callId);
    if (!m_softphoneEventHandler) return;
    Log(__func__, "Creating Avaya Outgoing Call " + id);
    m_softphoneEventHandler->SendOutgoingCallEvent(id);
}

void CEquinoxImpl::ProcessActiveCall(const std::string_view& callId) {
    const std::string id(callId);
    if (!m_softphoneEventHandler) return;
    Log(__func__, "Incoming/Outgoing Avaya Call " + id + " Accepted");
    m_softphoneEventHandler->SendActiveCallEvent(id);
}

void CEquinoxImpl::ProcessEndCall(const std::string_view& callId, bool wasMuted) {
    const std::string id(callId);
    if (!m_softphoneEventHandler) return;
    Log(__func__, "Avaya Active Call with Id " + id + " Ended");
    if (wasMuted) m_softphoneEventHandler->SendMuteStatus(false);
    m_softphoneEventHandler->SendEndCallEvent(id);
}

void CEquinoxImpl::ProcessHoldCall(const std::string_view& callId) {
    const std::string id(callId);
    if (!m_softphoneEventHandler) return;
    Log(__func__, "Avaya Active Call with Id " + id + " held");
    m_softphoneEventHandler->SendHoldCallEvent(id);
}

void CEquinoxImpl::ProcessResumeCall(const std::string_view& callId) {
    const std::string id(callId);
    if (!m_softphoneEventHandler) return;
    Log(__func__, "Avaya Held Call with Id " + id + " Resumed");
    m_softphoneEventHandler->SendActiveCallEvent(id);
}

void CEquinoxImpl::ProcessMuteCall(bool muted) {
    if (!m_softphoneEventHandler) return;
    Log(__func__, std::string("Mute Status Updated ") + (muted ? "1" : "0"));
    m_softphoneEventHandler->SendMuteStatus(muted);
}

void CEquinoxImpl::SetIsPreferredSP(bool preferred) {
    m_isPreferredSP = preferred;
}

void CEquinoxImpl::NotifyDeviceState(const std::string&, const std::string&) {}

std::string CEquinoxImpl::GetID() const {
    return m_softphoneName;
}

void CEquinoxImpl::AcceptCall(const std::string_view& callId) {
    if (m_connectionManager) m_connectionManager->RequestAcceptCall(callId);
}

void CEquinoxImpl::EndCall(const std::string_view& callId) {
    if (m_connectionManager) m_connectionManager->RequestEndCall(callId);
}

void CEquinoxImpl::HoldCall(const std::string_view& callId) {
    if (m_connectionManager) m_connectionManager->RequestHoldCall(callId);
}

void CEquinoxImpl::ResumeCall(const std::string_view& callId) {
    if (m_connectionManager) m_connectionManager->RequestResumeCall(callId);
}

void CEquinoxImpl::RejectCall(const std::string_view& callId) {
    if (m_connectionManager) m_connectionManager->RequestRejectCall(callId);
}

void CEquinoxImpl::MuteACall(bool mute) {
    if (m_connectionManager) m_connectionManager->RequestMute(mute);
}

void CEquinoxImpl::Redial(const std::string_view&) {
    Log(__func__, "Start Redial");
    if (!m_isPreferredSP) {
        Log(__func__, "Softphone not set as Preferred SP.", logmanager::LOG_WARNING);
        return;
    }
    if (m_connectionManager) m_connectionManager->RequestRedialLastUser({});
    Log(__func__, "End Redial");
}

void CEquinoxImpl::Offhook(const std::string_view& device) {
    Log(__func__, "Offhook initiated from device : " + std::string(device));
}

} // namespace kolt_sdk::equinoxbridge
