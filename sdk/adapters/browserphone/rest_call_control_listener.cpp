/*
 * Turns events of the device library into messages for the browser softphone, and answers calls
 * and mute changes through the event handler the adapter has set. Most call events take the same
 * path: log, send the message to the softphone, then, if a handler is set, update m_state and tell
 * the handler. Off-hook and redial events pass only while this softphone is the preferred one and
 * the headset is listed. Login changes go to the hub instead. The adapter's setters fill the same
 * m_state, so what it stores decides how later library events are handled.
 */
#include "sdk/adapters/browserphone/rest_call_control_listener.h"

namespace kolt_sdk::restadapter {

using kolt::callcontrol::sdk::DeviceInfo;
using kolt::callcontrol::sdk::LoginStatusValue;
using logmanager::LOG_DEBUG;
using logmanager::LOG_WARNING;

namespace {
const char* Digit(bool value) {
    return value ? "1" : "0";
}
} // namespace

CRESTCallControlListener::CRESTCallControlListener(IRESTHSHandler& restHandler, softphone_hub::ISPAdapterListener& hub,
                                                   std::shared_ptr<logmanager::ILogManager> log)
    : m_rRESTHSHandler(restHandler), m_pLogManager(std::move(log)), m_rSPAdapterListener(hub),
      m_state([](const std::string& a, const std::string& b) { return a == b; }) {}

void CRESTCallControlListener::Log(int level, const char* tag, int line, const std::string& text) const {
    // Without a log manager the text is dropped, so callers need no test of their own.
    if (m_pLogManager) m_pLogManager->Log(level, tag, line, text);
}

void CRESTCallControlListener::TellHub(bool loggedIn) {
    std::string name, brand, version;
    {
        // The three texts are copied in one hold, so they belong together, and the hub is called
        // with m_mutexNames free. A setter can therefore run while the hub is busy.
        std::lock_guard<std::mutex> lock(m_mutexNames);
        name = m_strSoftphoneName;
        brand = m_strSoftphoneBrandName;
        version = m_strSoftphoneVersion;
    }
    m_rSPAdapterListener.UpdateSPLoginStatus(name, brand, version, loggedIn);
}

// ---- from the device library ----

void CRESTCallControlListener::LoginStatusChanged(LoginStatusValue status) {
    Log(LOG_DEBUG, "LoginStatusChanged", __LINE__, "LoginStatusChanged from kolt");
    // Any status other than logged in, an unsupported one included, reaches the hub as false.
    m_state.ReportLogin(status == kolt::callcontrol::sdk::LOGIN_STATUS_LOGGED_IN,
                        [this](bool loggedIn) { TellHub(loggedIn); });
    const char* text = status == 0 ? "LoggedOut" : status == 1 ? "LoggedIn" : "Unsupported login status";
    Log(LOG_DEBUG, "LoginStatusChanged", __LINE__, text);
}

void CRESTCallControlListener::ReportLoggedOut() {
    // Sends nothing if LoginStatusChanged has already passed the logout on, so the hub does not
    // hear it twice.
    m_state.ReportLoggedOutIfLoggedIn([this](bool loggedIn) { TellHub(loggedIn); });
}

void CRESTCallControlListener::HeadsetAvailable(const DeviceInfo& device) {
    Log(LOG_DEBUG, "HeadsetAvailable", __LINE__, "Headset " + device.deviceInstanceId + " added");
    // Runs only for a headset not listed yet, so a repeated event sends nothing. The list lock is
    // held, so the path must come from the device record: looking it up by instance id would take
    // the same lock again.
    m_state.AddHeadset(device, [&] {
        const std::string path = GetDevicePath(device);
        // The path is passed both as the first and the second argument. A failed send is only
        // logged; the headset stays listed, and a repeat of the event will not send it again.
        if (!m_rRESTHSHandler.SendAvailableHeadsetMessage(path, path, device.deviceInstanceId, device.serialNumber,
                                                          std::to_string(device.productId),
                                                          std::to_string(device.vendorId), true))
            Log(LOG_WARNING, "HeadsetAvailable", __LINE__, "Sending HeadsetAvailable event to softphone is failed");
    });
}

void CRESTCallControlListener::HeadsetRemoved(const DeviceInfo& device) {
    Log(LOG_DEBUG, "HeadsetRemoved", __LINE__, "Headset " + device.deviceInstanceId + " removed");
    // The headset is already off the list when the message goes out, so its path is taken from the
    // event's own record. The message is sent even for a headset that was never listed.
    m_state.RemoveHeadset(device.deviceInstanceId, false, [&] {
        const std::string path = GetDevicePath(device);
        if (!m_rRESTHSHandler.SendAvailableHeadsetMessage(path, path, device.deviceInstanceId, device.serialNumber,
                                                          std::to_string(device.productId),
                                                          std::to_string(device.vendorId), false))
            Log(LOG_WARNING, "HeadsetRemoved", __LINE__, "Sending HeadsetRemoved event to softphone is failed");
    });
}

void CRESTCallControlListener::HeadsetConnected(const DeviceInfo& device) {
    Log(LOG_DEBUG, "HeadsetConnected", __LINE__, "send HeadsetConnected event to SP");
    const std::string path = GetDevicePath(device);
    // The path fills all three text arguments, and the headset list is neither read nor changed.
    m_rRESTHSHandler.SendHeadsetConnectionMessage(path, path, path, true);
}

void CRESTCallControlListener::HeadsetDisconnected(const DeviceInfo& device) {
    Log(LOG_DEBUG, "HeadsetDisconnected", __LINE__, "send HeadsetDisconnected event to SP");
    const std::string path = GetDevicePath(device);
    m_rRESTHSHandler.SendHeadsetConnectionMessage(path, path, path, false);
}

void CRESTCallControlListener::AcceptCall(const std::string& callId) {
    Log(LOG_DEBUG, "AcceptCall", __LINE__, "send call accept event to SP: " + callId);
    // Goes out before the handler test, so the softphone hears of the call even when no handler is
    // set. The active call and mute are updated only with a handler.
    m_rRESTHSHandler.SendCallAcceptEvent(callId);
    auto handler = m_state.Handler();
    if (!handler) return;
    m_state.SetActiveCallID(callId);
    handler->SendActiveCallEvent(callId);
    // A newly accepted call starts unmuted, whatever the previous call left behind.
    m_state.SetMuted(false);
    handler->SendMuteStatus(false);
}

void CRESTCallControlListener::HoldCall(const std::string& callId) {
    Log(LOG_DEBUG, "HoldCall", __LINE__, "send call hold event to SP: " + callId);
    m_rRESTHSHandler.SendCallHoldEvent(callId);
    auto handler = m_state.Handler();
    if (!handler) return;
    // Mute goes off, and the call stops being the active one, only together.
    if (m_state.Muted() && m_state.ActiveCallID() == callId) {
        // Only the handler is told; the stored mute flag stays true. When the call is resumed,
        // MuteSync sends that flag and the mute comes back.
        handler->SendMuteStatus(false);
        m_state.ClearActiveCallIf(callId);
    }
    // Sent for every held call, muted or not. An unmuted call also stays stored as the active one.
    handler->SendHoldCallEvent(callId);
}

void CRESTCallControlListener::ResumeCall(const std::string& callId) {
    Log(LOG_DEBUG, "ResumeCall", __LINE__, "send call resume event to SP: " + callId);
    m_rRESTHSHandler.SendCallResumeEvent(callId);
    auto handler = m_state.Handler();
    if (!handler) return;
    m_state.SetActiveCallID(callId);
    handler->SendActiveCallEvent(callId);
    // Sends the stored flag instead of clearing it as AcceptCall does, so a call muted before the
    // hold is muted again.
    MuteSync();
}

void CRESTCallControlListener::EndCall(const std::string& callId) {
    Log(LOG_DEBUG, "EndCall", __LINE__, "send call end event to SP: " + callId);
    m_rRESTHSHandler.SendCallEndEvent(callId, false, false);
    auto handler = m_state.Handler();
    if (!handler) return;
    // Mute is reset only if the ended call was the active one. With "a" active and muted, the end
    // of "b" leaves both as they are, while the handler still hears that "b" ended.
    if (m_state.ClearActiveCallIf(callId)) {
        m_state.SetMuted(false);
        handler->SendMuteStatus(false);
    }
    handler->SendEndCallEvent(callId);
}

void CRESTCallControlListener::RejectCall(const std::string& callId) {
    Log(LOG_DEBUG, "RejectCall", __LINE__, "send call reject event to SP: " + callId);
    // The second argument is true here and false in EndCall; the handler gets the same end event
    // for both. Active call and mute are left alone, so rejecting a second call does not disturb
    // the one in progress.
    m_rRESTHSHandler.SendCallEndEvent(callId, true, false);
    if (auto handler = m_state.Handler()) handler->SendEndCallEvent(callId);
}

void CRESTCallControlListener::RequestMuteStatus() {}

void CRESTCallControlListener::SetMuteStatus(bool muted) {
    Log(LOG_DEBUG, "SetMuteStatus", __LINE__, std::string("send mute event to SP: ") + Digit(muted));
    m_rRESTHSHandler.SendMuteEvent(muted);
    auto handler = m_state.Handler();
    if (!handler) return;
    // Stored before the handler is told, so a MuteSync from now on sends the new value.
    m_state.SetMuted(muted);
    handler->SendMuteStatus(muted);
}

void CRESTCallControlListener::OffHook(const std::string& instanceId) {
    Log(LOG_DEBUG, "OffHook", __LINE__, "offHook: " + instanceId);
    if (!m_boIsPreferredSP) {
        Log(LOG_DEBUG, "OffHook", __LINE__, "Ignoring offHook event, since it is not set as preferred SP");
        return;
    }
    const std::string path = GetDevicePath(instanceId);
    // An empty path means that the instance id is not in the headset list.
    if (path.empty()) {
        Log(LOG_WARNING, "OffHook", __LINE__, "Offhook event received from unknown device " + instanceId);
        return;
    }
    // A copy: the message, the active call and the handler all get the same id even if another
    // thread changes the incoming call meanwhile.
    const std::string incoming = m_state.IncomingCall();
    if (!incoming.empty()) {
        Log(LOG_DEBUG, "OffHook", __LINE__, "Send In Call Accept On Offhook: " + incoming);
        m_rRESTHSHandler.SendInCallAcceptOffHookMessage(incoming, path);
        if (auto handler = m_state.Handler()) {
            // The incoming slot is not emptied here; RemoveIncomingCall does that when the adapter
            // calls it.
            m_state.SetActiveCallID(incoming);
            handler->SendActiveCallEvent(incoming);
        }
    }
    // The headset already stored as active sends no off-hook message, though its accept above has
    // gone out. With "h1" active and a call waiting, "h1" sends the accept only, while "h2" sends
    // the accept and then the off-hook message.
    if (instanceId == m_state.ActiveInstanceId()) return;
    Log(LOG_DEBUG, "OffHook", __LINE__, "Send Offhook event: " + instanceId);
    m_rRESTHSHandler.SendOffHookMessage(-1, path);
}

void CRESTCallControlListener::Redial(const std::string& instanceId) {
    // Asked before the preferred test because the log line gives the answer in either case.
    const bool supported = m_rRESTHSHandler.IsRedialSupported();
    Log(LOG_DEBUG, "Redial", __LINE__, std::string("Send redial event to SP if supported: ") + Digit(supported));
    if (!m_boIsPreferredSP) {
        Log(LOG_DEBUG, "Redial", __LINE__, "Ignoring redial event to SP, since it is not as preferred SP");
        return;
    }
    if (!supported) {
        Log(LOG_WARNING, "Redial", __LINE__, "Failed to send redail event");
        return;
    }
    Log(LOG_WARNING, "Redial", __LINE__, "Sent Redial event to Default Softphone");
    const std::string path = GetDevicePath(instanceId);
    // Reached when the headset was removed from the list before its redial event was handled, or
    // was never added.
    if (path.empty()) {
        Log(LOG_WARNING, "Redial", __LINE__, "Redial event received from unknown device " + instanceId);
        return;
    }
    m_rRESTHSHandler.SendRedialMessage(-1, path);
}

void CRESTCallControlListener::ResponseSystemInformation(const std::string& product, const std::string& version) {
    Log(LOG_WARNING, "ResponseSystemInformation", __LINE__, "Product Name: " + product + ", Version: " + version);
}

// ---- from the adapter ----

void CRESTCallControlListener::SetSoftphoneName(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutexNames);
    m_strSoftphoneName = name;
}

void CRESTCallControlListener::SetSoftphoneBrandName(std::string_view brand) {
    std::lock_guard<std::mutex> lock(m_mutexNames);
    m_strSoftphoneBrandName = brand;
}

void CRESTCallControlListener::SetSoftphoneVersion(std::string_view version) {
    std::lock_guard<std::mutex> lock(m_mutexNames);
    m_strSoftphoneVersion = version;
}

void CRESTCallControlListener::UpdateIsPreferredSP(bool preferred) {
    m_boIsPreferredSP = preferred;
}

void CRESTCallControlListener::SetSoftphoneEventHandler(
    std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> handler) {
    // Passing null switches the handler side off: later events still go to the softphone, but skip
    // the updates that need a handler.
    m_state.SetEventHandler(std::move(handler));
}

void CRESTCallControlListener::SetActiveCallID(const std::string& callId) {
    m_state.SetActiveCallID(callId);
}

std::string CRESTCallControlListener::GetActiveCallID() const {
    return m_state.ActiveCallID();
}

bool CRESTCallControlListener::ClearActiveCallID(const std::string& callId) {
    return m_state.ClearActiveCallIf(callId);
}

void CRESTCallControlListener::AddIncomingCall(const std::string& callId) {
    // OffHook takes a non-empty id from here as a call to accept, so it has to be removed once the
    // call no longer rings.
    m_state.SetIncomingCall(callId);
}

void CRESTCallControlListener::RemoveIncomingCall(const std::string& callId) {
    m_state.RemoveIncomingCall(callId);
}

void CRESTCallControlListener::SetWSActiveHeadsetPath(const std::string& path) {
    m_state.SetActiveHeadsetPath(path);
}

void CRESTCallControlListener::SetKoltActiveInstanceId(const std::string& instanceId) {
    // OffHook compares against this id to decide whether a headset sends the off-hook message.
    m_state.SetActiveInstanceId(instanceId);
}

void CRESTCallControlListener::UpdateMuteStatus(bool muted) {
    // For changes that come from the adapter: unlike SetMuteStatus it sends nothing to the
    // softphone, and it stores the flag even when no handler is set.
    m_state.SetMuted(muted);
    if (auto handler = m_state.Handler()) handler->SendMuteStatus(muted);
}

void CRESTCallControlListener::MuteSync() const {
    auto handler = m_state.Handler();
    if (!handler) return;
    Log(LOG_DEBUG, "MuteSync", __LINE__, "Sync mute status");
    // Handler and flag are read in two separate holds of the state lock, and the handler is called
    // with neither held.
    handler->SendMuteStatus(m_state.Muted());
}

std::string CRESTCallControlListener::GetMatchingDeviceInstanceID(const std::string& path) const {
    // Empty when no listed headset has this path.
    return m_state.MatchingInstanceId(path);
}

std::string CRESTCallControlListener::GetDevicePath(const DeviceInfo& device) {
    // Reads no shared state, so it can be used inside the headset callbacks, unlike the overload
    // that takes an instance id.
    return device.headsetName;
}

std::string CRESTCallControlListener::GetDevicePath(const std::string& instanceId) const {
    // Takes the headset list lock; empty for an id that is not listed, which OffHook and Redial
    // treat as an unknown device.
    return m_state.DevicePathOf(instanceId);
}

} // namespace kolt_sdk::restadapter
