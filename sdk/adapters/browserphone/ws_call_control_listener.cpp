/*
 * Turns headset actions from the device library into messages on the softphone's websocket and,
 * for a protocol "1.0" softphone, reports the resulting call state back to the library. A call
 * action writes to the websocket first and then asks Reporting() for the event handler; a null
 * answer ends the reporting part. Call, mute and headset state lives in m_state, which the adapter
 * fills through the setters near the end and which OffHook, Redial and MuteSync read back. Login
 * changes go to the hub through TellHub. Reports to the library need a handler set by
 * SetSoftphoneEventHandler first.
 */
#include "sdk/adapters/browserphone/ws_call_control_listener.h"

#include <cctype>

namespace kolt_sdk::websocketsfadapter {

using kolt::callcontrol::sdk::DeviceInfo;
using kolt::callcontrol::sdk::LoginStatusValue;
using logmanager::LOG_DEBUG;
using logmanager::LOG_WARNING;

namespace {

const char* Digit(bool value) {
    return value ? "1" : "0";
}

// std::tolower is undefined for negative values other than EOF, and a byte such as 0xE9 is
// negative where char is signed, hence the cast to unsigned char.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// The connection, the adapter and the hub are kept as references and must outlive the listener.
// The comparison given to m_state treats "HID1" and "hid1" as equal.
template <typename Cfg>
CWSCallControlListener<Cfg>::CWSCallControlListener(wsadapter::IWSHSHandler& connection, IWebSocketSF& adapter,
                                                    softphone_hub::ISPAdapterListener& hub,
                                                    std::shared_ptr<logmanager::ILogManager> log)
    : m_rWSHSHandler(connection), m_rWebSocketSF(adapter), m_pLogManager(std::move(log)), m_rSPAdapterListener(hub),
      m_state([](const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }) {}

template <typename Cfg>
void CWSCallControlListener<Cfg>::Log(int level, const char* tag, int line, const std::string& text) const {
    // A null log manager is allowed; the text is then dropped.
    if (m_pLogManager) m_pLogManager->Log(level, tag, line, text);
}

// Reads id, brand and version from the connection at each report, so the hub gets the values as
// they stand at that moment.
template <typename Cfg>
void CWSCallControlListener<Cfg>::TellHub(bool loggedIn) {
    m_rSPAdapterListener.UpdateSPLoginStatus(m_rWSHSHandler.GetSoftphoneID(), m_rWSHSHandler.GetSoftphoneBrandName(),
                                             m_rWSHSHandler.GetSoftphoneVersion(), loggedIn);
}

// An exact text comparison: "1.0" is legacy, while "1", "1.0.0", "2.0" and an empty version are
// not.
template <typename Cfg>
bool CWSCallControlListener<Cfg>::IsLegacySDKProtocol() const {
    return m_rWSHSHandler.GetProtocolVersion() == "1.0";
}

// The protocol is checked anew on each call. The returned pointer shares ownership, so the handler
// stays alive while the caller uses it, even if the adapter sets another one meanwhile.
template <typename Cfg>
std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> CWSCallControlListener<Cfg>::Reporting() const {
    if (!IsLegacySDKProtocol()) return nullptr;
    return m_state.Handler();
}

// ---- from the device library ----

template <typename Cfg>
void CWSCallControlListener<Cfg>::LoginStatusChanged(LoginStatusValue status) {
    Log(LOG_DEBUG, "LoginStatusChanged", __LINE__, "LoginStatusChanged from kolt");
    // Any status other than LOGIN_STATUS_LOGGED_IN goes in as false. The hub call is passed as a
    // callback, so it is m_state that runs it.
    m_state.ReportLogin(status == kolt::callcontrol::sdk::LOGIN_STATUS_LOGGED_IN,
                        [this](bool loggedIn) { TellHub(loggedIn); });
    // Chooses the log text only: 0 and 1 have their own, and a 2 is logged as unsupported.
    const char* text = status == 0 ? "LoggedOut" : status == 1 ? "LoggedIn" : "Unsupported login status";
    Log(LOG_DEBUG, "LoginStatusChanged", __LINE__, text);
}

template <typename Cfg>
void CWSCallControlListener<Cfg>::ReportLoggedOut() {
    m_state.ReportLoggedOutIfLoggedIn([this](bool loggedIn) { TellHub(loggedIn); });
}

template <typename Cfg>
void CWSCallControlListener<Cfg>::HeadsetAvailable(const DeviceInfo& device) {
    Log(LOG_DEBUG, "HeadsetAvailable", __LINE__, "Headset " + device.deviceInstanceId + "added");
    // The lambda captures the device by reference, so it must run before AddHeadset returns.
    m_state.AddHeadset(device, [&] {
        // A legacy softphone keeps no list of its own: the list here still serves off-hook and redial.
        if (IsLegacySDKProtocol()) return;
        const std::string path = GetDevicePath(device);
        m_rWSHSHandler.SendHeadsetAvailableMessage(path, path, path, true);
    });
}

template <typename Cfg>
void CWSCallControlListener<Cfg>::HeadsetRemoved(const DeviceInfo& device) {
    Log(LOG_DEBUG, "HeadsetRemoved", __LINE__, "Headset " + device.deviceInstanceId + "removed");
    m_state.RemoveHeadset(device.deviceInstanceId, true, [&] {
        if (IsLegacySDKProtocol()) return;
        // The list entry is removed by instance id, but the softphone knows the headset by its
        // path, which is taken from the device passed in and needs no lookup in the list.
        const std::string path = GetDevicePath(device);
        m_rWSHSHandler.SendHeadsetAvailableMessage(path, path, path, false);
    });
}

template <typename Cfg>
void CWSCallControlListener<Cfg>::HeadsetConnected(const DeviceInfo& device) {
    Log(LOG_DEBUG, "HeadsetConnected", __LINE__, "send HeadsetConnected event to SP");
    const std::string path = GetDevicePath(device);
    // Sent for both protocols, unlike the available and removed messages, which a legacy softphone
    // does not get.
    m_rWSHSHandler.SendHeadsetConnectionMessage(path, path, path, true);
    // Gives the library the kept mute state again once a headset connects; without a handler to
    // report to, it does nothing.
    MuteSync();
}

template <typename Cfg>
void CWSCallControlListener<Cfg>::HeadsetDisconnected(const DeviceInfo& device) {
    Log(LOG_DEBUG, "HeadsetDisconnected", __LINE__, "send HeadsetDisconnected event to SP");
    const std::string path = GetDevicePath(device);
    m_rWSHSHandler.SendHeadsetConnectionMessage(path, path, path, false);
}

template <typename Cfg>
void CWSCallControlListener<Cfg>::AcceptCall(const std::string& callId) {
    Log(LOG_DEBUG, "AcceptCall", __LINE__, "send call accept event to SP: " + callId);
    m_rWSHSHandler.SendCallAcceptEvent(callId);
    auto handler = Reporting();
    if (!handler) return;
    handler->SendActiveCallEvent(callId);
    // An accepted call starts unmuted: a mute left from an earlier call is lifted at the library
    // and in m_state.
    handler->SendMuteStatus(false);
    m_state.SetMuted(false);
}

template <typename Cfg>
void CWSCallControlListener<Cfg>::HoldCall(const std::string& callId) {
    Log(LOG_DEBUG, "HoldCall", __LINE__, "send call hold event to SP: " + callId);
    m_rWSHSHandler.SendCallHoldEvent(callId);
    auto handler = Reporting();
    if (!handler) return;
    handler->SendHoldCallEvent(callId);
    m_state.ClearActiveCallIf(callId);
    // Mute is lifted at the library only; SetMuted is not called, so ResumeCall can restore it. A
    // muted call put on hold sends false here, and its resume sends true through MuteSync.
    if (m_state.Muted()) handler->SendMuteStatus(false);
}

template <typename Cfg>
void CWSCallControlListener<Cfg>::ResumeCall(const std::string& callId) {
    Log(LOG_DEBUG, "ResumeCall", __LINE__, "send call resume event to SP: " + callId);
    m_rWSHSHandler.SendCallResumeEvent(callId);
    auto handler = Reporting();
    if (!handler) return;
    handler->SendActiveCallEvent(callId);
    MuteSync();
}

template <typename Cfg>
void CWSCallControlListener<Cfg>::EndCall(const std::string& callId) {
    Log(LOG_DEBUG, "EndCall", __LINE__, "send call end event to SP: " + callId);
    m_rWSHSHandler.SendCallEndEvent(callId, false, false);
    auto handler = Reporting();
    if (!handler) return;
    // Mute belongs to the active call, so ending another call must not touch it. With A active and
    // muted and B on hold, ending B sends just the end event; ending A sends mute false first.
    if (m_state.ClearActiveCallIf(callId)) {
        m_state.SetMuted(false);
        handler->SendMuteStatus(false);
    }
    handler->SendEndCallEvent(callId);
}

template <typename Cfg>
void CWSCallControlListener<Cfg>::RejectCall(const std::string& callId) {
    Log(LOG_DEBUG, "RejectCall", __LINE__, "send call reject event to SP: " + callId);
    // The same websocket message as in EndCall, told apart by its first flag, which is true here.
    // Mute and the active call are left alone.
    m_rWSHSHandler.SendCallEndEvent(callId, true, false);
    if (auto handler = Reporting()) handler->SendEndCallEvent(callId);
}

// Gives no answer: mute status goes to the library from the call events, SetMuteStatus and
// MuteSync.
template <typename Cfg>
void CWSCallControlListener<Cfg>::RequestMuteStatus() {}

template <typename Cfg>
void CWSCallControlListener<Cfg>::SetMuteStatus(bool muted) {
    Log(LOG_DEBUG, "SetMuteStatus", __LINE__, std::string("send mute event to SP: ") + Digit(muted));
    m_rWSHSHandler.SendMuteEvent(muted);
    auto handler = Reporting();
    if (!handler) return;
    // Reached only when reporting. For a "2.0" softphone the kept flag changes through
    // UpdateMuteStatus instead.
    m_state.SetMuted(muted);
    handler->SendMuteStatus(muted);
}

// Accepts a waiting incoming call, then asks the softphone for off-hook unless the headset is
// already the active one. With a call waiting and H1 active, lifting H1 sends only the accept
// message; lifting H2 sends the accept message and then the off-hook message.
template <typename Cfg>
void CWSCallControlListener<Cfg>::OffHook(const std::string& instanceId) {
    Log(LOG_DEBUG, "OffHook", __LINE__, "offHook: " + instanceId);
    if (!m_rWebSocketSF.IsPreferredSP()) {
        Log(LOG_DEBUG, "OffHook", __LINE__, "Ignoring offHook event, since it is not set as preferred SP");
        return;
    }
    const std::string path = GetDevicePath(instanceId);
    // An empty path means the instance id is not in the headset list; the softphone could not tell
    // which device was meant.
    if (path.empty()) {
        Log(LOG_WARNING, "OffHook", __LINE__, "Offhook event received from unknown device " + instanceId);
        return;
    }
    const std::string incoming = m_state.IncomingCall();
    if (!incoming.empty()) {
        Log(LOG_DEBUG, "OffHook", __LINE__, "Send In Call Accept On Offhook: " + incoming);
        m_rWSHSHandler.SendInCallAcceptOffHookMessage(incoming, path);
        if (auto handler = Reporting()) {
            // The call becomes active in m_state too, so that a later HoldCall or EndCall with
            // this id finds it as the active one.
            m_state.SetActiveCallID(incoming);
            handler->SendActiveCallEvent(incoming);
        }
    }
    if (instanceId == m_state.ActiveInstanceId()) return;
    Log(LOG_DEBUG, "OffHook", __LINE__, "Send Offhook event: " + instanceId);
    // The response id is drawn only when a message is sent, so ignored events use none up.
    m_rWSHSHandler.SendOffHookMessage(m_rWebSocketSF.GetNextResponseID(), path);
}

// Needs three things in turn: the adapter is preferred, the softphone supports redial, and the
// headset is known. Waiting calls and the active headset play no part, unlike in OffHook.
template <typename Cfg>
void CWSCallControlListener<Cfg>::Redial(const std::string& instanceId) {
    Log(LOG_DEBUG, "Redial", __LINE__, "Send redial event to SP");
    if (!m_rWebSocketSF.IsPreferredSP()) {
        Log(LOG_DEBUG, "Redial", __LINE__, "Ignoring redail event, since it is not set as preferred SP");
        return;
    }
    if (!m_rWSHSHandler.IsRedialSupported()) {
        Log(LOG_WARNING, "Redial", __LINE__, "Failed to send redail event");
        return;
    }
    Log(LOG_WARNING, "Redial", __LINE__, "Sent Redial event to Default Softphone");
    const std::string path = GetDevicePath(instanceId);
    if (path.empty()) {
        Log(LOG_WARNING, "Redial", __LINE__, "Redial event received from unknown device " + instanceId);
        return;
    }
    m_rWSHSHandler.SendRedialMessage(m_rWebSocketSF.GetNextResponseID(), path);
}

template <typename Cfg>
void CWSCallControlListener<Cfg>::ResponseSystemInformation(const std::string& product, const std::string& version) {
    Log(LOG_WARNING, "ResponseSystemInformation", __LINE__, "Product Name: " + product + ", Version: " + version);
}

// ---- from the adapter ----

template <typename Cfg>
void CWSCallControlListener<Cfg>::SetSoftphoneEventHandler(
    std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> handler) {
    // After a null handler the call methods stop at their websocket message.
    m_state.SetEventHandler(std::move(handler));
}

template <typename Cfg>
void CWSCallControlListener<Cfg>::SetActiveCallID(const std::string& callId) {
    m_state.SetActiveCallID(callId);
}

template <typename Cfg>
std::string CWSCallControlListener<Cfg>::GetActiveCallID() const {
    return m_state.ActiveCallID();
}

template <typename Cfg>
void CWSCallControlListener<Cfg>::AddIncomingCall(const std::string& callId) {
    // This is the call OffHook accepts when a headset is lifted.
    m_state.SetIncomingCall(callId);
}

template <typename Cfg>
void CWSCallControlListener<Cfg>::RemoveIncomingCall(const std::string& callId) {
    m_state.RemoveIncomingCall(callId);
}

template <typename Cfg>
void CWSCallControlListener<Cfg>::SetWSActiveHeadsetPath(const std::string& path) {
    m_state.SetActiveHeadsetPath(path);
}

template <typename Cfg>
void CWSCallControlListener<Cfg>::SetKoltActiveInstanceId(const std::string& instanceId) {
    m_state.SetActiveInstanceId(instanceId);
}

template <typename Cfg>
void CWSCallControlListener<Cfg>::UpdateMuteStatus(bool muted) {
    m_state.SetMuted(muted);
}

// Repeats the kept flag to the library and changes no state.
template <typename Cfg>
void CWSCallControlListener<Cfg>::MuteSync() const {
    auto handler = Reporting();
    if (!handler) return;
    Log(LOG_DEBUG, "MuteSync", __LINE__, "Sync mute status");
    handler->SendMuteStatus(m_state.Muted());
}

template <typename Cfg>
std::string CWSCallControlListener<Cfg>::GetMatchingDeviceInstanceID(const std::string& path) const {
    return m_state.MatchingInstanceId(path);
}

// Works without the headset list, so it also serves a headset that is being removed.
template <typename Cfg>
std::string CWSCallControlListener<Cfg>::GetDevicePath(const DeviceInfo& device) {
    return device.headsetName;
}

template <typename Cfg>
std::string CWSCallControlListener<Cfg>::GetDevicePath(const std::string& instanceId) const {
    return m_state.DevicePathOf(instanceId);
}

// The member bodies are visible only in this file and the header declares both instantiations
// extern, so users would fail to link without these two lines. A further configuration needs a
// line in both places.
template class CWSCallControlListener<BrowserCallListener::PlainWSConfig>;
template class CWSCallControlListener<websocketpp::config::asio_tls>;

} // namespace kolt_sdk::websocketsfadapter
