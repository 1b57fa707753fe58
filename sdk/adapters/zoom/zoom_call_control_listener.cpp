#include "sdk/adapters/zoom/zoom_call_control_listener.h"

namespace kolt_sdk::zoombridge {

using kolt::callcontrol::sdk::DeviceInfo;
using kolt::callcontrol::sdk::LoginStatusValue;

CZoomCallControlListener::CZoomCallControlListener(std::shared_ptr<logmanager::ILogManager> logManager,
                                                   std::shared_ptr<softphone_hub::IInstalledSPFinder> finder,
                                                   std::weak_ptr<IZoomCallInterface> callInterface)
    : m_pLogManager(std::move(logManager)), m_pFinder(std::move(finder)), m_pCallInterface(std::move(callInterface)) {}

void CZoomCallControlListener::Log(const char* tag, int line, const std::string& text, int level) const {
    if (m_pLogManager) m_pLogManager->Log(level, tag, line, text);
}

void CZoomCallControlListener::SetSoftphoneName(std::string_view name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strSoftphoneName = name;
}

void CZoomCallControlListener::SetSoftphoneVersion(std::string_view version) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strSoftphoneVersion = version;
}

void CZoomCallControlListener::SetSoftphoneEventHandler(
    std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pSoftphoneEventHandler = std::move(handler);
}

void CZoomCallControlListener::Report(bool loggedIn) {
    std::string name, version;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        name = m_strSoftphoneName;
        version = m_strSoftphoneVersion;
        m_bReportedLoggedIn = loggedIn;
    }
    if (m_pFinder) m_pFinder->UpdateSPLoginStatus(name, name, version, loggedIn);
}

void CZoomCallControlListener::ReportLoggedOut() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bReportedLoggedIn) return;
    }
    Log(__func__, __LINE__, "LoggedOut");
    Report(false);
}

void CZoomCallControlListener::LoginStatusChanged(LoginStatusValue status) {
    Log(__func__, __LINE__, "LoginStatusChanged from kolt");
    // Logged in through another service (2) does not count as logged in here.
    Report(status == kolt::callcontrol::sdk::LOGIN_STATUS_LOGGED_IN);
    switch (static_cast<int>(status)) {
    case kolt::callcontrol::sdk::LOGIN_STATUS_LOGGED_IN:
    case kolt::callcontrol::sdk::LOGIN_STATUS_LOGGED_IN_WITH_SERVICE:
        Log(__func__, __LINE__, "LoggedIn");
        break;
    case kolt::callcontrol::sdk::LOGIN_STATUS_LOGGED_OUT:
        Log(__func__, __LINE__, "LoggedOut");
        break;
    default:
        Log(__func__, __LINE__, "Unsupported login status");
        break;
    }
}

void CZoomCallControlListener::HeadsetAvailable(const DeviceInfo& device) {
    Log(__func__, __LINE__, "Headset " + device.deviceInstanceId + "added");
    if (auto adapter = m_pCallInterface.lock()) adapter->InformHeadsetAvailable(device);
}

void CZoomCallControlListener::HeadsetRemoved(const DeviceInfo& device) {
    Log(__func__, __LINE__, "Headset " + device.deviceInstanceId + "removed");
    if (auto adapter = m_pCallInterface.lock()) adapter->InformHeadsetRemoved(device);
}

void CZoomCallControlListener::HeadsetConnected(const DeviceInfo& device) {
    Log(__func__, __LINE__, "send HeadsetConnected event to SP");
    if (auto adapter = m_pCallInterface.lock()) adapter->InformHeadsetConnected(device);
}

void CZoomCallControlListener::HeadsetDisconnected(const DeviceInfo&) {}

void CZoomCallControlListener::AcceptCall(const std::string& callId) {
    Log(__func__, __LINE__, "send call accept event to SP: " + callId);
    if (auto adapter = m_pCallInterface.lock()) adapter->CallAccepted(callId);
}

void CZoomCallControlListener::HoldCall(const std::string&) {
    Log(__func__, __LINE__, "HoldCall: Not supported for Zoom ");
}

void CZoomCallControlListener::ResumeCall(const std::string&) {
    Log(__func__, __LINE__, "ResumeCall: Not supported for Zoom ");
}

void CZoomCallControlListener::EndCall(const std::string& callId) {
    Log(__func__, __LINE__, "send call end event to SP: " + callId);
    if (auto adapter = m_pCallInterface.lock()) adapter->CallEnded();
}

void CZoomCallControlListener::RejectCall(const std::string& callId) {
    Log(__func__, __LINE__, "send call reject event to SP: " + callId);
    if (auto adapter = m_pCallInterface.lock()) adapter->CallEnded();
}

void CZoomCallControlListener::RequestMuteStatus() {}

void CZoomCallControlListener::SetMuteStatus(bool muted) {
    Log(__func__, __LINE__, std::string("SendMuteStatus to Zoom sp: ") + (muted ? "1" : "0"));
    if (auto adapter = m_pCallInterface.lock()) adapter->MuteCall(muted); // a refusal is not reported back
}

void CZoomCallControlListener::OffHook(const std::string& deviceInstanceId) {
    Log(__func__, __LINE__, "offHook: " + deviceInstanceId);
}

void CZoomCallControlListener::Redial(const std::string&) {
    Log(__func__, __LINE__, "Redial: Not supported for Zoom ");
}

void CZoomCallControlListener::ResponseSystemInformation(const std::string& productName, const std::string& version) {
    Log(__func__, __LINE__, "Product Name: " + productName + ", Version: " + version, logmanager::LOG_WARNING);
}

} // namespace kolt_sdk::zoombridge
