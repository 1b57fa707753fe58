/*
 * Passes the device library's headset requests to the adapter through IEquinoxHSEvents and its
 * login changes to the hub's finder, directly on the calling thread. It keeps no call state, only
 * the softphone's name, brand and version, which go along with each login update. These strings
 * have no lock, so both setters must be done before the library starts calling. Call requests are
 * dropped when the call id is empty; mute, off-hook and redial are passed on as they come.
 */
#include "sdk/adapters/equinox/equinox_call_control_listener.h"

namespace kolt_sdk::equinoxbridge {

using kolt::callcontrol::sdk::DeviceInfo;
using kolt::callcontrol::sdk::LoginStatusValue;

// The adapter is held by reference and must outlive the listener. The log manager and the finder
// may be null; logging or login updates are then skipped.
CEquinoxCallControlListener::CEquinoxCallControlListener(
    std::shared_ptr<logmanager::ILogManager> logManager, const std::string& softphoneName, IEquinoxHSEvents& hsEvents,
    std::shared_ptr<softphone_hub::IInstalledSPFinder> installedSPFinder)
    : m_logManager(std::move(logManager)), m_installedSPFinder(std::move(installedSPFinder)),
      m_softphoneName(softphoneName), m_hsEvents(hsEvents) {}

// __LINE__ is taken here, so it is the same for each record; the component, filled with the
// caller's __func__, tells them apart.
void CEquinoxCallControlListener::Log(const char* component, const std::string& text) const {
    if (m_logManager) m_logManager->Log(logmanager::LOG_DEBUG, component, __LINE__, text);
}

void CEquinoxCallControlListener::SetSoftphoneBrandName(const std::string_view& brand) {
    Log(__func__, "Start");
    // Copies the characters, so the caller's buffer need not outlive the call.
    m_brandName = brand;
    Log(__func__, "End");
}

void CEquinoxCallControlListener::SetSoftphoneVersion(const std::string_view& version) {
    Log(__func__, "Start");
    m_softphoneVersion = version;
    Log(__func__, "End");
}

// Does not check what the finder was told before: a second call sends the same update again.
void CEquinoxCallControlListener::ReportLoggedOut() {
    if (m_installedSPFinder)
        m_installedSPFinder->UpdateSPLoginStatus(m_softphoneName, m_brandName, m_softphoneVersion, false);
}

void CEquinoxCallControlListener::LoginStatusChanged(LoginStatusValue status) {
    Log(__func__, "LoginStatusChanged from kolt");
    const int value = static_cast<int>(status);
    if (m_installedSPFinder)
        m_installedSPFinder->UpdateSPLoginStatus(m_softphoneName, m_brandName, m_softphoneVersion, value == 1);
    // Chooses the log text only. The finder has already been told, with 1 as logged in and any
    // other value as not logged in.
    switch (value) {
    case 0:
        Log(__func__, "LoggedOut");
        break;
    case 1:
        Log(__func__, "LoggedIn (Standalone)");
        break;
    case 2:
        Log(__func__, "LoggedIn with KOLT SDK");
        break;
    case 3:
        Log(__func__, "Connecting to KOLT SDK");
        break;
    default:
        Log(__func__, "Unsupported login status");
        break;
    }
}

// Headset changes are only logged, here and in the next three methods; neither adapter nor finder
// hears of them.
void CEquinoxCallControlListener::HeadsetAvailable(const DeviceInfo& device) {
    Log(__func__, "Headset " + device.deviceInstanceId + "added");
}

void CEquinoxCallControlListener::HeadsetRemoved(const DeviceInfo& device) {
    Log(__func__, "Headset " + device.deviceInstanceId + "removed");
}

void CEquinoxCallControlListener::HeadsetConnected(const DeviceInfo& device) {
    Log(__func__, "Headset " + device.deviceInstanceId + "is active");
}

void CEquinoxCallControlListener::HeadsetDisconnected(const DeviceInfo& device) {
    Log(__func__, "Headset " + device.deviceInstanceId + "is made inactive");
}

void CEquinoxCallControlListener::AcceptCall(const std::string& callId) {
    Log(__func__, "Start");
    if (!callId.empty()) {
        // The adapter receives a view into callId, valid only during this call; it must copy the
        // id to keep it.
        m_hsEvents.AcceptCall(callId);
        Log(__func__, "AcceptCall Event");
    }
    Log(__func__, "End");
}

void CEquinoxCallControlListener::HoldCall(const std::string& callId) {
    Log(__func__, "Start");
    if (!callId.empty()) {
        m_hsEvents.HoldCall(callId);
        Log(__func__, "HoldCall Event");
    }
    Log(__func__, "End");
}

void CEquinoxCallControlListener::ResumeCall(const std::string& callId) {
    Log(__func__, "Start - ResumeCall");
    if (!callId.empty()) {
        m_hsEvents.ResumeCall(callId);
        Log(__func__, "ResumeCall Event");
    }
    Log(__func__, "End - ResumeCall");
}

void CEquinoxCallControlListener::EndCall(const std::string& callId) {
    Log(__func__, "Start - EndCall");
    if (!callId.empty()) {
        m_hsEvents.EndCall(callId);
        Log(__func__, "EndCall Event");
    }
    Log(__func__, "End - EndCall");
}

void CEquinoxCallControlListener::RejectCall(const std::string& callId) {
    Log(__func__, "Start - Reject");
    // An empty id is dropped as in the other call requests, but the log shows the same two lines
    // either way.
    if (!callId.empty()) m_hsEvents.RejectCall(callId);
    Log(__func__, "End - Reject");
}

// Leaves the library's request unanswered; this class keeps no mute state to answer from.
void CEquinoxCallControlListener::RequestMuteStatus() {}

void CEquinoxCallControlListener::SetMuteStatus(bool mute) {
    Log(__func__, "Start - Mute");
    // No call id comes with the request, so it is for the adapter to know which call is meant.
    m_hsEvents.MuteACall(mute);
    Log(__func__, "End - Mute");
}

void CEquinoxCallControlListener::OffHook(const std::string& device) {
    Log(__func__, "Start - OffHook");
    // The device id is passed on even when empty, unlike a call id; Redial does the same.
    m_hsEvents.Offhook(device);
    Log(__func__, "End - OffHook");
}

void CEquinoxCallControlListener::Redial(const std::string& id) {
    Log(__func__, "Start - Redial Event");
    m_hsEvents.Redial(id);
    Log(__func__, "End - Redial Event");
}

void CEquinoxCallControlListener::ResponseSystemInformation(const std::string& productName,
                                                            const std::string& version) {
    // The answer goes to the log and no further.
    Log(__func__, "System Information : Product Name - " + productName + " Version - " + version);
}

} // namespace kolt_sdk::equinoxbridge
