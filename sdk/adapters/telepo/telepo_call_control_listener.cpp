#include "sdk/adapters/telepo/telepo_call_control_listener.h"

namespace kolt_sdk::telepobridge {

using kolt::callcontrol::sdk::DeviceInfo;

CTelepoCallControlListener::CTelepoCallControlListener(ITelepoHeadsetEvents& events,
                                                       std::shared_ptr<logmanager::ILogManager> logManager,
                                                       std::shared_ptr<softphone_hub::IInstalledSPFinder> finder)
    : m_pLogManager(std::move(logManager)), m_pFinder(std::move(finder)), m_events(events) {}

void CTelepoCallControlListener::Log(const char* tag, int line, const std::string& text) const {
    if (m_pLogManager) m_pLogManager->Log(logmanager::LOG_DEBUG, tag, line, text);
}

void CTelepoCallControlListener::SetSoftphoneName(std::string_view name) {
    Log(__func__, __LINE__, "Start");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_strSoftphoneName = name;
    }
    Log(__func__, __LINE__, "End");
}

void CTelepoCallControlListener::SetSoftphoneBrandName(std::string_view name) {
    Log(__func__, __LINE__, "Start");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_strBrandName = name;
    }
    Log(__func__, __LINE__, "End");
}

void CTelepoCallControlListener::SetSoftphoneVersion(std::string_view version) {
    Log(__func__, __LINE__, "Start");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_strVersion = version;
    }
    Log(__func__, __LINE__, "End");
}

void CTelepoCallControlListener::SetSoftphoneEventHandler(
    std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pSoftphoneEventHandler = std::move(handler);
}

void CTelepoCallControlListener::ResetSoftphoneEventHandler() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pSoftphoneEventHandler.reset();
}

void CTelepoCallControlListener::LoginStatusChanged(kolt::callcontrol::sdk::LoginStatusValue status) {
    const char* tag = "LoginStatusChanged";
    Log(tag, __LINE__, "LoginStatusChanged from kolt");
    const int value = static_cast<int>(status);
    std::string name, brand, version;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        name = m_strSoftphoneName;
        brand = m_strBrandName;
        version = m_strVersion;
    }
    if (m_pFinder) m_pFinder->UpdateSPLoginStatus(name, brand, version, value == 1);
    switch (value) {
    case 0:
        Log(tag, __LINE__, "LoggedOut");
        break;
    case 1:
        Log(tag, __LINE__, "LoggedIn (Standalone)");
        break;
    case 2:
        Log(tag, __LINE__, "LoggedIn with KOLT SDK");
        break;
    case 3:
        Log(tag, __LINE__, "Connecting to KOLT SDK");
        break;
    default:
        Log(tag, __LINE__, "Unsupported login status");
        break;
    }
}

void CTelepoCallControlListener::HeadsetAvailable(const DeviceInfo& device) {
    Log(__func__, __LINE__, "Start");
    Log(__func__, __LINE__, "HS Available: " + device.headsetName);
    Log(__func__, __LINE__, "End");
}

void CTelepoCallControlListener::HeadsetRemoved(const DeviceInfo& device) {
    Log(__func__, __LINE__, "Start");
    Log(__func__, __LINE__, "HS Removed: " + device.headsetName);
    Log(__func__, __LINE__, "End");
}

void CTelepoCallControlListener::HeadsetConnected(const DeviceInfo& device) {
    Log(__func__, __LINE__, "Start");
    Log(__func__, __LINE__, "HS Connected: " + device.headsetName);
    Log(__func__, __LINE__, "End");
}

void CTelepoCallControlListener::HeadsetDisconnected(const DeviceInfo& device) {
    Log(__func__, __LINE__, "Start");
    Log(__func__, __LINE__, "HS Disconnected: " + device.headsetName);
    Log(__func__, __LINE__, "End");
}

#define TELEPO_BUTTON(tag, call, line)                                                                                 \
    Log(tag, __LINE__, "Start");                                                                                       \
    if (!callId.empty()) {                                                                                             \
        m_events.call(callId);                                                                                         \
        Log(tag, __LINE__, line);                                                                                      \
    }                                                                                                                  \
    Log(tag, __LINE__, "End")

void CTelepoCallControlListener::AcceptCall(const std::string& callId) {
    TELEPO_BUTTON("AcceptCall", AcceptCall, "AcceptCall Event");
}
void CTelepoCallControlListener::HoldCall(const std::string& callId) {
    TELEPO_BUTTON("HoldCall", HoldCall, "Hold Call Event");
}
void CTelepoCallControlListener::ResumeCall(const std::string& callId) {
    TELEPO_BUTTON("ResumeCall", ResumeCall, "Resume call event");
}
void CTelepoCallControlListener::EndCall(const std::string& callId) {
    TELEPO_BUTTON("EndCall", EndCall, "End Call Event");
}
void CTelepoCallControlListener::RejectCall(const std::string& callId) {
    TELEPO_BUTTON("RejectCall", RejectCall, "Reject Call event");
}
void CTelepoCallControlListener::Redial(const std::string& callId) {
    TELEPO_BUTTON("Redial", Redial, "Redial Event");
}

#undef TELEPO_BUTTON

void CTelepoCallControlListener::SetMuteStatus(bool muted) {
    Log(__func__, __LINE__, "Start");
    m_events.MuteCall(muted);
    Log(__func__, __LINE__, "End");
}

void CTelepoCallControlListener::RequestMuteStatus() {
    Log(__func__, __LINE__, "Start");
    Log(__func__, __LINE__, "End");
}

void CTelepoCallControlListener::OffHook(const std::string&) {
    Log(__func__, __LINE__, "Start");
    Log(__func__, __LINE__, "End");
}

void CTelepoCallControlListener::ResponseSystemInformation(const std::string& productName, const std::string& version) {
    Log(__func__, __LINE__, "Product Name: " + productName + ", Version: " + version);
}

} // namespace kolt_sdk::telepobridge
