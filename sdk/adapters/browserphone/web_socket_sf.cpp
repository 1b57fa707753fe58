/*
 * Turns the messages of a browser softphone on a websocket connection into events for the call
 * control SDK. A login creates the call control instance and takes the event handler from it; the
 * call, conference and status methods then fetch that handler through Handler() and send their
 * event. Until the first login there is no handler, and those methods still answer success without
 * sending anything. m_callControlListener keeps the state that spans messages, such as the active
 * call, the incoming calls and the headset. m_mutexInstance guards the instance and the handler,
 * m_mutexName the softphone name.
 */
#include "sdk/adapters/browserphone/web_socket_sf.h"

#include <climits>

#include "sdk/adapters/browserphone/wbsf_helpers.h"

namespace kolt_sdk::websocketsfadapter {

using kolt::callcontrol::sdk::CreateCallControlInstance;
using kolt::callcontrol::sdk::SoftphoneInfoSt;
using logmanager::LOG_DEBUG;

namespace {

// The answer of GetSystemInformation when no product name was found; a missing version alone does
// not lead to it.
constexpr int kSystemInformationUnavailable = 16;

const char* Digit(bool value) {
    return value ? "1" : "0";
}

} // namespace

// The base class is initialised first and gets a copy of log, because the parameter is moved from
// right after. The logger and the listener are therefore built from m_pLogManager and not from
// log, which is empty by then; m_pLogManager has to be declared ahead of both.
template <typename Cfg>
CWebSocketSF<Cfg>::CWebSocketSF(std::shared_ptr<Server> server, std::weak_ptr<void> connection, const std::string& name,
                                softphone_hub::ISPAdapterListener& hub, std::shared_ptr<logmanager::ILogManager> log)
    : wsadapter::CWebSocketSFHandler<Cfg>(std::move(server), std::move(connection), name, log),
      m_strSoftphoneName(name), m_pLogManager(std::move(log)), m_rSPAdapterListener(hub),
      m_callControlLogger(m_pLogManager), m_callControlListener(*this, *this, hub, m_pLogManager) {
    Log("CWebSocketSF", __LINE__, "Construct CWebSocketSF");
}

template <typename Cfg>
CWebSocketSF<Cfg>::~CWebSocketSF() {
    // Before the listener and the logger that were handed to it; nothing is reported.
    std::lock_guard<std::mutex> lock(m_mutexInstance);
    // A destructor's body runs before the members are destroyed, so the instance ends while the
    // listener and logger it was created with still exist, whatever the order of declaration.
    m_pCallControlInterface.reset();
}

template <typename Cfg>
void CWebSocketSF<Cfg>::Log(const char* tag, int line, const std::string& text) const {
    // Without a log manager the text is dropped. The level is fixed to debug, which is why the
    // failed login below, an error, calls the log manager directly.
    if (m_pLogManager) m_pLogManager->Log(LOG_DEBUG, tag, line, text);
}

template <typename Cfg>
std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> CWebSocketSF<Cfg>::Handler() const {
    // The caller receives its own shared pointer, copied under the lock. It can then send events
    // with the lock released, and the handler stays alive even if a new login replaces the field
    // meanwhile.
    std::lock_guard<std::mutex> lock(m_mutexInstance);
    return m_pSoftphoneEventHandler;
}

// ---- ISPAdapterInterface ----

template <typename Cfg>
void CWebSocketSF<Cfg>::SetIsPreferredSP(bool preferred) {
    m_boIsPreferredSP = preferred;
}

template <typename Cfg>
void CWebSocketSF<Cfg>::NotifyDeviceState(const std::string&, const std::string&) {}

template <typename Cfg>
std::string CWebSocketSF<Cfg>::GetID() const {
    // The id is the softphone's name, which WSSoftPhoneRegister can replace later, so it may
    // change during the adapter's life. The returned copy is made before the lock is released.
    std::lock_guard<std::mutex> lock(m_mutexName);
    return m_strSoftphoneName;
}

template <typename Cfg>
int CWebSocketSF<Cfg>::GetNextResponseID() {
    // The counter is advanced without a lock. When another thread changes it first, the exchange
    // fails and reloads current, and next is worked out again, so two callers do not get the same
    // id from one step. From 0 the result is 1, from 2147483646 it is 2147483647, and from
    // 2147483647 it is 1 again; 0 is not handed out.
    auto& counter = this->GetResponseID();
    uint32_t current = counter.load();
    uint32_t next;
    do {
        // The id travels as a signed 32-bit number: it starts again at 1 rather than turn negative.
        next = current >= static_cast<uint32_t>(INT_MAX) ? 1 : current + 1;
    } while (!counter.compare_exchange_weak(current, next));
    return static_cast<int>(next);
}

// ---- registration, login, logout ----

template <typename Cfg>
int CWebSocketSF<Cfg>::WSSoftPhoneRegister(const std::string& name, const std::string& iconImage, bool redialSupport,
                                           bool offHookSupport, bool muteSupport, std::string&) {
    Log("WSSoftPhoneRegister", __LINE__,
        "WSSoftPhoneRegister-SP:" + name + " kstrSFICon:" + iconImage + " KbRedialSupport:" + Digit(redialSupport) +
            " kbOffHookSupport:" + Digit(offHookSupport) + " kbMuteSupport: " + Digit(muteSupport));
    // Only the name is kept, replacing the one given to the constructor; the icon and the three
    // support flags go no further than the log line.
    std::lock_guard<std::mutex> lock(m_mutexName);
    m_strSoftphoneName = name;
    return WBCC::WBCC_SUCCESS;
}

template <typename Cfg>
int CWebSocketSF<Cfg>::WSSoftPhoneUnRegister(std::string&) {
    // Unregistering leaves the call control instance in place; it ends through a logout or with
    // this object.
    Log("WSSoftPhoneUnRegister", __LINE__, "WSSoftPhoneUnRegister");
    return WBCC::WBCC_SUCCESS;
}

template <typename Cfg>
int CWebSocketSF<Cfg>::WSSoftPhoneConnectionChanged(bool loggedIn, std::string&) {
    // true logs the softphone in, false logs it out. The first login, or the first after a logout,
    // creates the call control instance; a repeated login finds the instance present, keeps it and
    // just sends the login event again.
    const char* tag = "WSSoftPhoneConnectionChanged";
    Log(tag, __LINE__, std::string("WSSoftPhoneConnectionChanged: ") + Digit(loggedIn));
    if (!loggedIn) {
        Log(tag, __LINE__, "Send logout event to kolt");
        LogOut();
        return WBCC::WBCC_SUCCESS;
    }
    std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> handler;
    {
        // Held across both the check and the creation, so two logins at the same time cannot
        // create two instances.
        std::lock_guard<std::mutex> lock(m_mutexInstance);
        if (!m_pCallControlInterface) {
            Log(tag, __LINE__, "Create call control interface instance");
            SoftphoneInfoSt info{this->GetSoftphoneID(), "", ""};
            auto instance = CreateCallControlInstance(info, m_callControlListener, m_callControlLogger, false);
            auto created = instance ? instance->GetSoftphoneEventHandler() : nullptr;
            // Covers a failed creation as well as an instance that offers no handler. The fields
            // are set only below this point, so a failed attempt leaves them unchanged and the
            // next login tries again. It also means that a stored instance implies a stored
            // handler, which is why SendLoginEvent needs no null check.
            if (!created) {
                // Nothing to log in with: the softphone hears a failure instead of a login that never comes.
                if (m_pLogManager)
                    m_pLogManager->Log(logmanager::LOG_ERROR, tag, __LINE__,
                                       "No call control instance for the softphone");
                return WBCC::WBCC_FAILED;
            }
            m_pCallControlInterface = std::move(instance);
            m_pSoftphoneEventHandler = created;
            // Done before the login event goes out, so the listener already has the handler when
            // callbacks follow the login.
            m_callControlListener.SetSoftphoneEventHandler(created);
        }
        // Copied while the lock is held, because the event is sent after its release.
        handler = m_pSoftphoneEventHandler;
    }
    Log(tag, __LINE__, "Send login event to kolt");
    handler->SendLoginEvent();
    return WBCC::WBCC_SUCCESS;
}

template <typename Cfg>
void CWebSocketSF<Cfg>::SendLogoutEvent() {
    Log("SendLogoutEvent", __LINE__, "Send logout event");
    LogOut();
}

template <typename Cfg>
void CWebSocketSF<Cfg>::LogOut() {
    // The order matters: the logout event goes out while the instance still exists, then the
    // instance is deleted, and the listener reports the logout last, when no callback of that
    // instance is running any more. Both ways to log out, the connection change and
    // SendLogoutEvent, come through here.
    if (auto handler = Handler()) handler->SendLogoutEvent();
    DestroyCallControlInterface();
    m_callControlListener.ReportLoggedOut();
}

template <typename Cfg>
void CWebSocketSF<Cfg>::DestroyCallControlInterface() {
    Log("DestroyCallControlInterface", __LINE__, "Delete call control interface instance");
    std::unique_ptr<kolt::callcontrol::sdk::ICallControlInterface> instance;
    {
        std::lock_guard<std::mutex> lock(m_mutexInstance);
        // The move empties the field under the lock. Of two simultaneous calls only one gets the
        // instance to delete, and a login that comes in during the deletion sees no instance and
        // creates a new one.
        instance = std::move(m_pCallControlInterface);
    }
    // Deleting waits for a running callback of the instance: outside the lock.
    instance.reset();
}

// ---- calls ----

template <typename Cfg>
int CWebSocketSF<Cfg>::CallCreated(WBCC::CallDirection direction, const std::string& callId, std::string& error) {
    // An incoming call is announced to the SDK and noted in the listener; an outgoing one is only
    // announced. A direction that is neither of the two sends nothing and still counts as success.
    const char* tag = "CallCreated";
    Log(tag, __LINE__, "CallCreated:" + callId);
    if (callId.empty()) {
        error = "Invalid Call creation message. The CallID is invalid or there is no CallID in the message.";
        return WBCC::WBCC_EMPTY_CALL_ID;
    }
    auto handler = Handler();
    if (direction == WBCC::DIRECTION_INCOMING) {
        Log(tag, __LINE__, "SendIncomingCallEvent: " + callId);
        if (handler) handler->SendIncomingCallEvent(callId);
        // Noted even when there is no handler to send to. CallAccepted, CallRejected and CallEnded
        // take the call out again.
        m_callControlListener.AddIncomingCall(callId);
    } else if (direction == WBCC::DIRECTION_OUTGOING) {
        Log(tag, __LINE__, "SendOutgoingCallEvent: " + callId);
        if (handler) {
            handler->SendOutgoingCallEvent(callId);
            // The mute state is repeated for the new call only when the softphone is muted; an
            // unmuted one sends nothing extra.
            if (this->IsSoftphoneMuted()) handler->SendMuteStatus(true);
        }
    }
    return WBCC::WBCC_SUCCESS;
}

template <typename Cfg>
int CWebSocketSF<Cfg>::CallRejected(const std::string& callId, std::string& error) {
    const char* tag = "CallRejected";
    Log(tag, __LINE__, "CallRejected:" + callId);
    if (callId.empty()) {
        error = "Invalid Call Rejected message. The CallID is invalid or there is no CallID in the message.";
        return WBCC::WBCC_EMPTY_CALL_ID;
    }
    Log(tag, __LINE__, "Send SendEndCallEvent to kolt");
    // The listener's state changes before the event is sent, so a callback set off by the event
    // already finds it. CallHeld, CallResumed, CallAccepted and CallEnded keep the same order.
    m_callControlListener.SetActiveCallID("");
    if (auto handler = Handler()) handler->SendEndCallEvent(callId);
    m_callControlListener.RemoveIncomingCall(callId);
    return WBCC::WBCC_SUCCESS;
}

template <typename Cfg>
int CWebSocketSF<Cfg>::CallHeld(const std::string& callId, std::string& error) {
    const char* tag = "CallHeld";
    Log(tag, __LINE__, "CallHeld:" + callId);
    if (callId.empty()) {
        error = "Invalid Call Held message. The CallID is invalid or there is no CallID in the message.";
        return WBCC::WBCC_EMPTY_CALL_ID;
    }
    Log(tag, __LINE__, "Send SendHoldCallEvent to kolt");
    // A held call is no longer the active one, but it has not ended: CallResumed makes it active
    // again under the same id.
    m_callControlListener.SetActiveCallID("");
    if (auto handler = Handler()) handler->SendHoldCallEvent(callId);
    return WBCC::WBCC_SUCCESS;
}

template <typename Cfg>
int CWebSocketSF<Cfg>::CallResumed(const std::string& callId, std::string& error) {
    const char* tag = "CallResumed";
    Log(tag, __LINE__, "CallResumed:" + callId);
    if (callId.empty()) {
        error = "Invalid Call Resumed message. The CallID is invalid or there is no CallID in the message.";
        return WBCC::WBCC_EMPTY_CALL_ID;
    }
    Log(tag, __LINE__, "Send SendActiveCallEvent to kolt");
    m_callControlListener.SetActiveCallID(callId);
    if (auto handler = Handler()) {
        handler->SendActiveCallEvent(callId);
        // Follows the active-call event, so the SDK knows which call is active before it hears of
        // the mute.
        if (this->IsSoftphoneMuted()) handler->SendMuteStatus(true);
    }
    return WBCC::WBCC_SUCCESS;
}

template <typename Cfg>
int CWebSocketSF<Cfg>::CallAccepted(const std::string& callId, WBCC::CallDirection, std::string& error) {
    const char* tag = "CallAccepted";
    Log(tag, __LINE__, "CallAccepted:" + callId);
    if (callId.empty()) {
        error = "Invalid Call Accepted message. The CallID is invalid or there is no CallID in the message.";
        return WBCC::WBCC_EMPTY_CALL_ID;
    }
    Log(tag, __LINE__, "SendActiveCallEvent to kolt");
    m_callControlListener.SetActiveCallID(callId);
    if (auto handler = Handler()) handler->SendActiveCallEvent(callId);
    // The call no longer rings. The direction is not looked at, so this also runs for an accepted
    // outgoing call, which CallCreated did not add to the incoming ones.
    m_callControlListener.RemoveIncomingCall(callId);
    return WBCC::WBCC_SUCCESS;
}

template <typename Cfg>
int CWebSocketSF<Cfg>::CallEnded(const std::string& callId, std::string& error) {
    const char* tag = "CallEnded";
    Log(tag, __LINE__, "CallEnded:" + callId);
    if (callId.empty()) {
        error = "Invalid Call Ended message. The CallID is invalid or there is no CallID in the message.";
        return WBCC::WBCC_EMPTY_CALL_ID;
    }
    Log(tag, __LINE__, "SendEndCallEvent to kolt");
    m_callControlListener.SetActiveCallID("");
    if (auto handler = Handler()) handler->SendEndCallEvent(callId);
    m_callControlListener.RemoveIncomingCall(callId);
    return WBCC::WBCC_SUCCESS;
}

template <typename Cfg>
int CWebSocketSF<Cfg>::CallFailed(const std::string& callId, std::string&) {
    const char* tag = "CallFailed";
    Log(tag, __LINE__, "CallFailed");
    // The SDK is told of a failed call with the same event as for an ended one; no separate
    // failure event is sent.
    Log(tag, __LINE__, "SendEndCallEvent to kolt" + callId);
    m_callControlListener.SetActiveCallID("");
    if (auto handler = Handler()) handler->SendEndCallEvent(callId);
    return WBCC::WBCC_SUCCESS;
}

template <typename Cfg>
int CWebSocketSF<Cfg>::CallMuted(bool muted, std::string&) {
    Log("CallMuted", __LINE__, std::string("SendMuteStatus to kolt: ") + Digit(muted));
    // Both values are passed on here, muted and unmuted, whereas the repeats after a created or
    // resumed call send only true.
    m_callControlListener.UpdateMuteStatus(muted);
    if (auto handler = Handler()) handler->SendMuteStatus(muted);
    return WBCC::WBCC_SUCCESS;
}

// ---- conferences ----

template <typename Cfg>
int CWebSocketSF<Cfg>::ConfCallCreated(const std::string& confId, std::string& error) {
    // A conference uses the events of a single call, with confId in the place of the call id. The
    // four conference methods do not touch m_callControlListener, so its active and incoming calls
    // stay as the single-call methods left them.
    const char* tag = "ConfCallCreated";
    Log(tag, __LINE__, "ConfCallCreated");
    if (confId.empty()) {
        error = "Invalid Conference Call creation message. The CallID is invalid or there is no CallID in the "
                "message.";
        return WBCC::WBCC_EMPTY_CALL_ID;
    }
    Log(tag, __LINE__, "SendActiveCallEvent to kolt" + confId);
    if (auto handler = Handler()) handler->SendActiveCallEvent(confId);
    return WBCC::WBCC_SUCCESS;
}

template <typename Cfg>
int CWebSocketSF<Cfg>::ConfCallEnded(const std::string& confId, std::string& error) {
    const char* tag = "ConfCallEnded";
    Log(tag, __LINE__, "ConfCallEnded");
    if (confId.empty()) {
        error = "Invalid Conference Call End message. The CallID is invalid or there is no CallID in the message.";
        return WBCC::WBCC_EMPTY_CALL_ID;
    }
    Log(tag, __LINE__, "SendEndCallEvent to kolt" + confId);
    if (auto handler = Handler()) handler->SendEndCallEvent(confId);
    return WBCC::WBCC_SUCCESS;
}

template <typename Cfg>
int CWebSocketSF<Cfg>::ConfCallOnHold(const std::string& confId, std::string& error) {
    const char* tag = "ConfCallOnHold";
    Log(tag, __LINE__, "ConfCallOnHold");
    if (confId.empty()) {
        error = "Invalid Conference Call hold message. The ConfId is invalid or there is no ConfID in the message.";
        return WBCC::WBCC_EMPTY_CALL_ID;
    }
    Log(tag, __LINE__, "SendHoldCallEvent to kolt" + confId);
    if (auto handler = Handler()) handler->SendHoldCallEvent(confId);
    return WBCC::WBCC_SUCCESS;
}

template <typename Cfg>
int CWebSocketSF<Cfg>::ConfCallResumed(const std::string& confId, std::string& error) {
    const char* tag = "ConfCallResumed";
    Log(tag, __LINE__, "ConfCallResumed");
    if (confId.empty()) {
        error = "Invalid Held Conference Call Resumed message. The ConfId is invalid or there is no ConfID in the "
                "message.";
        return WBCC::WBCC_EMPTY_CALL_ID;
    }
    Log(tag, __LINE__, "SendActiveCallEvent to kolt" + confId);
    auto handler = Handler();
    // Without a handler neither the active-call event nor the mute status has a receiver, and the
    // answer is success as elsewhere.
    if (!handler) return WBCC::WBCC_SUCCESS;
    handler->SendActiveCallEvent(confId);
    if (this->IsSoftphoneMuted()) {
        Log(tag, __LINE__, "SendMuteStatus to kolt");
        handler->SendMuteStatus(true);
    }
    return WBCC::WBCC_SUCCESS;
}

template <typename Cfg>
int CWebSocketSF<Cfg>::DNDCallAccepted(const std::string& callId, WBCC::CallDirection, std::string&) {
    const char* tag = "DNDCallAccepted";
    Log(tag, __LINE__, "DNDCallAccepted");
    Log(tag, __LINE__, "Send ActiveCallEvent to kolt: " + callId);
    // The same event as in CallAccepted, but the listener's active call and incoming calls are
    // left as they are.
    if (auto handler = Handler()) handler->SendActiveCallEvent(callId);
    return WBCC::WBCC_SUCCESS;
}

// ---- answers, device, settings ----

template <typename Cfg>
int CWebSocketSF<Cfg>::OffHookResponse(int responseId, std::string&) {
    Log("OffHookResponse", __LINE__, "OffHookResponse: " + std::to_string(responseId));
    return WBCC::WBCC_SUCCESS;
}

template <typename Cfg>
int CWebSocketSF<Cfg>::RedialLastUserResponse(int responseId, const char* number, std::string&) {
    // number may be null, and building a std::string from a null pointer is undefined, so an empty
    // text takes its place.
    Log("RedialLastUserResponse", __LINE__,
        "RedialLastUserResponse id: " + std::to_string(responseId) + " pStrCallerName:" + (number ? number : ""));
    return WBCC::WBCC_SUCCESS;
}

template <typename Cfg>
int CWebSocketSF<Cfg>::EnableLogging(const std::string& logFileName, std::string&) {
    Log("EnableLogging", __LINE__, "EnableLogging: " + logFileName);
    return WBCC::WBCC_SUCCESS;
}

template <typename Cfg>
int CWebSocketSF<Cfg>::DisableLogging(std::string&) {
    Log("DisableLogging", __LINE__, "DisableLogging");
    return WBCC::WBCC_SUCCESS;
}

template <typename Cfg>
int CWebSocketSF<Cfg>::ActiveDeviceChanged(int headsetStatus, const std::string& headsetPath, std::string&) {
    const char* tag = "ActiveDeviceChanged";
    Log(tag, __LINE__, "ActiveDeviceChanged: " + headsetPath + " kiHeadsetStatus: " + std::to_string(headsetStatus));
    // Translates the browser's headset path into the device instance id known on this side. An
    // empty path means no headset and skips the lookup. For an empty path, or one whose lookup
    // yields an empty id, the event below carries false and an empty id; otherwise it carries true
    // and the id found.
    const std::string instanceId =
        headsetPath.empty() ? std::string() : m_callControlListener.GetMatchingDeviceInstanceID(headsetPath);
    Log(tag, __LINE__, "SendActiveDeviceChanged to kolt: " + instanceId);
    if (auto handler = Handler()) handler->SendActiveDeviceChanged(!instanceId.empty(), instanceId);
    // The path is stored even when no instance id matched it, so path and id can differ in being
    // empty. headsetStatus is only logged.
    m_callControlListener.SetWSActiveHeadsetPath(headsetPath);
    m_callControlListener.SetKoltActiveInstanceId(instanceId);
    return WBCC::WBCC_SUCCESS;
}

template <typename Cfg>
int CWebSocketSF<Cfg>::GetSystemInformation(std::string& productName, std::string& productVersion,
                                            std::string& fileVersion, std::string&) {
    Log("GetSystemInformation", __LINE__, "GetSystemInformation");
    // The namespace is needed: inside the class the bare name finds this member function instead
    // of the helper. The result depends on the product name alone, so productVersion can be empty
    // on success, and fileVersion stays as the caller passed it.
    return wbsfhelpers::GetSystemInformation(productName, productVersion, fileVersion) ? WBCC::WBCC_SUCCESS
                                                                                       : kSystemInformationUnavailable;
}

template <typename Cfg>
int CWebSocketSF<Cfg>::SetPresenceRequest(std::string& softphoneId, std::string& presence) {
    Log("SetPresenceRequest", __LINE__, "SetPresenceRequest - " + softphoneId + ": " + presence);
    // Only the presence goes to the SDK; softphoneId appears in the log line and nowhere else.
    if (auto handler = Handler()) handler->SendPresence(presence);
    return WBCC::WBCC_SUCCESS;
}

template <typename Cfg>
int CWebSocketSF<Cfg>::SetIMNotification() {
    Log("SetIMNotification", __LINE__, "Set IM Notification ");
    if (auto handler = Handler()) handler->SendIMNotification();
    return WBCC::WBCC_SUCCESS;
}

template <typename Cfg>
int CWebSocketSF<Cfg>::SetPresentingStatus(bool presenting) {
    Log("SetPresentingStatus", __LINE__, std::string("Set Presenting Status - ") + Digit(presenting));
    // The status is passed straight on and not stored here, so a login does not repeat it.
    // SetDNDStatus works the same way.
    if (auto handler = Handler()) handler->SendPresentingStatus(presenting);
    return WBCC::WBCC_SUCCESS;
}

template <typename Cfg>
int CWebSocketSF<Cfg>::SetDNDStatus(bool dnd) {
    Log("SetDNDStatus", __LINE__, std::string("Set DND Status - ") + Digit(dnd));
    if (auto handler = Handler()) handler->SendDNDStatus(dnd);
    return WBCC::WBCC_SUCCESS;
}

// The member functions are defined in this source file and not in the header, so other sources can
// link only against the variants instantiated here: plain and TLS connections. A further
// configuration type needs its own line, or its use fails at link time.
template class CWebSocketSF<BrowserCallListener::PlainWSConfig>;
template class CWebSocketSF<websocketpp::config::asio_tls>;

} // namespace kolt_sdk::websocketsfadapter
