/*
 * Passes on what the device library reports or asks for. Login changes go through Report to the
 * finder, along with the names given at construction and the stored version; call requests go to
 * the events object, and headset notices end in the log. The last login value is kept under the
 * mutex with the version, so ReportLoggedOut can tell whether a closing report is still due. A
 * report carries the version stored at that moment, so it should be set before the first login
 * change.
 */
#include "sdk/adapters/ucone/broadsoft_call_control_listener.h"

namespace kolt_sdk::uconebridge {

using kolt::callcontrol::sdk::DeviceInfo;
using kolt::callcontrol::sdk::LoginStatusValue;

// The events object is held by reference and not owned, so it has to outlive this listener. The
// log manager and the finder may be null: Log and Report test them before use.
CBroadSoftCallControlListener::CBroadSoftCallControlListener(std::shared_ptr<logmanager::ILogManager> logManager,
                                                             const std::string& softphoneName,
                                                             const std::string& brandName, IBroadSoftHSEvents& hsEvents,
                                                             std::shared_ptr<softphone_hub::IInstalledSPFinder> finder)
    : m_logManager(std::move(logManager)), m_installedSPFinder(std::move(finder)), m_softphoneName(softphoneName),
      m_brandName(brandName), m_hsEvents(hsEvents) {}

void CBroadSoftCallControlListener::Log(const char* component, const std::string& text) const {
    if (m_logManager) m_logManager->Log(logmanager::LOG_DEBUG, component, __LINE__, text);
}

// Copies the text, so the caller's view may end with the call. The finder gets the new version
// only with the next Report.
void CBroadSoftCallControlListener::SetSoftphoneVersion(const std::string_view& version) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_softphoneVersion = version;
}

// The finder is called after the lock is released, so a slow one does not hold up
// SetSoftphoneVersion or ReportLoggedOut.
void CBroadSoftCallControlListener::Report(bool loggedIn) {
    std::string version;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        version = m_softphoneVersion;
        m_reportedLoggedIn = loggedIn;
    }
    if (m_installedSPFinder) m_installedSPFinder->UpdateSPLoginStatus(m_softphoneName, m_brandName, version, loggedIn);
}

// The test has a lock scope of its own: Report takes the same non-recursive mutex and would
// deadlock if called with it held.
void CBroadSoftCallControlListener::ReportLoggedOut() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Report(false) clears the flag, so a repeated call, or one after a logout the library did
        // report, ends here.
        if (!m_reportedLoggedIn) return;
    }
    Log(__func__, "LoggedOut");
    Report(false);
}

void CBroadSoftCallControlListener::LoginStatusChanged(LoginStatusValue status) {
    Log(__func__, "LoginStatusChanged from kolt");
    // Any value but LOGIN_STATUS_LOGGED_IN is reported as false. The switch below only picks the
    // log text.
    Report(status == kolt::callcontrol::sdk::LOGIN_STATUS_LOGGED_IN);
    switch (static_cast<int>(status)) {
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

void CBroadSoftCallControlListener::HeadsetAvailable(const DeviceInfo& device) {
    Log(__func__, "Headset " + device.deviceInstanceId + "added");
}

void CBroadSoftCallControlListener::HeadsetRemoved(const DeviceInfo& device) {
    Log(__func__, "Headset " + device.deviceInstanceId + "removed");
}

void CBroadSoftCallControlListener::HeadsetConnected(const DeviceInfo& device) {
    Log(__func__, "Headset " + device.deviceInstanceId + "is active");
}

void CBroadSoftCallControlListener::HeadsetDisconnected(const DeviceInfo& device) {
    Log(__func__, "Headset " + device.deviceInstanceId + "is made inactive");
}

// An empty id raises no event, and the hold, resume, end and reject handlers keep the same rule.
// The receiver gets a view of callId, so it must copy the text to use it after the call returns.
void CBroadSoftCallControlListener::AcceptCall(const std::string& callId) {
    Log(__func__, "Start AcceptBroadSoftCall");
    if (!callId.empty()) {
        Log(__func__, "Sending AcceptBroadSoftCall Event");
        m_hsEvents.AcceptBroadSoftCall(callId);
    }
    Log(__func__, "End AcceptBroadSoftCall");
}

void CBroadSoftCallControlListener::HoldCall(const std::string& callId) {
    Log(__func__, "Start HoldBroadSoftCall");
    if (!callId.empty()) {
        m_hsEvents.HoldBroadSoftCall(callId);
        Log(__func__, "Sending HoldBroadSoftCall Event");
    }
    Log(__func__, "End HoldBroadSoftCall");
}

void CBroadSoftCallControlListener::ResumeCall(const std::string& callId) {
    Log(__func__, "Start - ResumeBroadSoftCall");
    if (!callId.empty()) {
        Log(__func__, "Sent ResumeBroadSoftCall Event");
        m_hsEvents.ResumeBroadSoftCall(callId);
    }
    Log(__func__, "End - ResumeBroadSoftCall");
}

void CBroadSoftCallControlListener::EndCall(const std::string& callId) {
    Log(__func__, "Start - EndBroadSoftCall");
    if (!callId.empty()) {
        Log(__func__, "Sending EndBroadSoftCall Event");
        m_hsEvents.EndBroadSoftCall(callId);
    }
    Log(__func__, "End - EndBroadSoftCall");
}

void CBroadSoftCallControlListener::RejectCall(const std::string& callId) {
    Log(__func__, "Start - RejectBroadSoftCall");
    if (!callId.empty()) {
        Log(__func__, "Sending RejectBroadSoftCall Event");
        m_hsEvents.RejectBroadSoftCall(callId);
    }
    Log(__func__, "End - RejectBroadSoftCall");
}

void CBroadSoftCallControlListener::RequestMuteStatus() {
    Log(__func__, "Request Mute Status");
}

// Carries no call id, unlike the requests above: the receiver has to know which call is meant.
void CBroadSoftCallControlListener::SetMuteStatus(bool muted) {
    Log(__func__, "Start - Mute to BroadSoft");
    m_hsEvents.MuteBroadSoftCall(muted);
    Log(__func__, "End - Mute to BroadSoft");
}

// The id names a headset here, not a call, and is passed on without a test for empty, as in
// Redial.
void CBroadSoftCallControlListener::OffHook(const std::string& deviceInstanceId) {
    Log(__func__, "BroadSoft Start - OffHook");
    m_hsEvents.OffhookEvent(deviceInstanceId);
    Log(__func__, "BroadSoft End - OffHook");
}

void CBroadSoftCallControlListener::Redial(const std::string& deviceInstanceId) {
    Log(__func__, "Start - RedialBroadSoftEvent");
    m_hsEvents.RedialLastUser(deviceInstanceId);
    Log(__func__, "End - RedialBroadSoftEvent");
}

void CBroadSoftCallControlListener::ResponseSystemInformation(const std::string& productName,
                                                              const std::string& version) {
    Log(__func__, "System Information : Product Name - " + productName + " Version - " + version);
}

} // namespace kolt_sdk::uconebridge
