/*
 * Turns the REST API's reports about one softphone into events for the device library and keeps
 * the listener's view of the calls in step. The REST root calls in with a report, the report's id
 * is checked where the method refuses empty ones, and the event goes out through the library's
 * event handler while active and incoming call ids go to the listener. The library instance is
 * created by the first login report, deleted by a logout and created again by the next login. A
 * report that arrives without an event handler still succeeds. The REST root, the listener and the
 * logger live as members, so their construction and destruction order matters.
 */
#include "sdk/adapters/browserphone/rest_softphone.h"

#include "sdk/adapters/browserphone/wbsf_helpers.h"

namespace kolt_sdk::restsfadapter {

using kolt::callcontrol::sdk::CreateCallControlInstance;
using kolt::callcontrol::sdk::SoftphoneInfoSt;
using logmanager::LOG_DEBUG;

namespace {

// Result of GetSystemInformation when the helper cannot supply the data. It is defined here, while
// the other results in this code come from WBCC.
constexpr int kSystemInformationUnavailable = 16;

// Flag text for the log lines: true gives "1", false gives "0".
const char* Digit(bool value) {
    return value ? "1" : "0";
}

} // namespace

// The log pointer is moved into the first member, so everything after it has to use m_pLogManager;
// the parameter is empty by then. The listener dereferences m_pRestHandler, which therefore must
// stay declared before it in the class, since members are initialised in declaration order and not
// in the order written here.
CRESTSoftPhone::CRESTSoftPhone(const std::string& id, const std::string& name, softphone_hub::ISPAdapterListener& hub,
                               std::shared_ptr<logmanager::ILogManager> log)
    : m_pLogManager(std::move(log)), m_callControlLogger(m_pLogManager), m_rSPAdapterListener(hub),
      m_pRestHandler(std::make_shared<restadapter::CRestHandler>(id, name, *this, m_pLogManager)),
      m_callControlListener(*m_pRestHandler, hub, m_pLogManager), m_strSoftphoneName(name) {
    Log(__LINE__, "Construct CRESTSoftPhone", "CRESTSoftPhone");
    // The listener starts without a name, so it gets one before any library instance can call it.
    // Brand and version follow at login, when the REST root is asked for them.
    m_callControlListener.SetSoftphoneName(name);
}

// Members are destroyed in reverse order of declaration, and the library instance is declared
// before the logger and the listener. Left to that order it would outlive both, although it was
// created with references to them, so it is released by hand first.
CRESTSoftPhone::~CRESTSoftPhone() {
    Log(__LINE__, "Destruct CRESTSoftPhone", "~CRESTSoftPhone");
    // Before the listener and the logger that were handed to it.
    m_pCallControlInterface.reset();
}

// Writes at debug level and drops the text when there is no log manager. The failed login below
// goes to the log manager directly because it needs the error level.
void CRESTSoftPhone::Log(int line, const std::string& text, const char* tag) const {
    if (m_pLogManager) m_pLogManager->Log(LOG_DEBUG, tag, line, text);
}

// Returns true when the id was refused, so callers leave at once with WBCC_EMPTY_CALL_ID. With a
// usable id it returns false and leaves error as it was.
bool CRESTSoftPhone::RefuseEmpty(const std::string& id, const char* text, std::string& error) {
    if (!id.empty()) return false;
    error = text;
    return true;
}

// ---- ISPAdapterInterface ----

void CRESTSoftPhone::SetIsPreferredSP(bool preferred) {
    // Kept twice: the atomic here answers IsPreferredSP, while the listener holds its own copy for
    // the library's threads. Both have to change together.
    m_boIsPreferredSP = preferred;
    m_callControlListener.UpdateIsPreferredSP(preferred);
}

// The hub's interface requires this operation; device states from the hub have no effect on a REST
// softphone.
void CRESTSoftPhone::NotifyDeviceState(const std::string&, const std::string&) {}

// The hub knows the adapter by the softphone name, not by the id given to the constructor. The
// library is given the REST root's softphone id instead.
std::string CRESTSoftPhone::GetID() const {
    return m_strSoftphoneName;
}

// ---- login ----

int CRESTSoftPhone::RESTSoftPhoneRegister(const std::string&, const std::string&, bool, bool, bool, std::string&) {
    // Registration alone creates nothing in the library; that waits for
    // RESTSoftPhoneConnectionChanged with loggedIn set. All arguments are ignored.
    return WBCC::WBCC_SUCCESS;
}

int CRESTSoftPhone::RESTSoftPhoneUnRegister(bool, std::string&) {
    return WBCC::WBCC_SUCCESS;
}

// Login and logout of the softphone, and the place where the library instance is created. A login
// while an instance exists skips creation and only sends the login event again. After a logout the
// next login builds a new instance and replaces the event handler both here and in the listener,
// because the old handler belonged to the deleted instance.
int CRESTSoftPhone::RESTSoftPhoneConnectionChanged(bool loggedIn, std::string&) {
    const char* tag = "RESTSoftPhoneConnectionChanged";
    if (!loggedIn) {
        Log(__LINE__, "Send logout event to kolt", tag);
        // The logout event has to go out before the instance is deleted, as it travels through
        // that instance's event handler. The listener then tells the hub, in case the library had
        // no time to answer.
        if (m_pSoftphoneEventHandler) m_pSoftphoneEventHandler->SendLogoutEvent();
        DestroyCallControlInterface();
        m_callControlListener.ReportLoggedOut();
        return WBCC::WBCC_SUCCESS;
    }
    if (!m_pCallControlInterface) {
        Log(__LINE__, "Create call control interface instance", tag);
        SoftphoneInfoSt info{m_pRestHandler->GetSoftphoneID(), "", ""};
        m_pCallControlInterface = CreateCallControlInstance(info, m_callControlListener, m_callControlLogger, false);
        // Both an instance that could not be created and one without an event handler end up as a
        // null handler, so a single check covers the two failures.
        auto handler = m_pCallControlInterface ? m_pCallControlInterface->GetSoftphoneEventHandler() : nullptr;
        if (!handler) {
            // Nothing to log in with: the softphone hears a failure instead of a login that never comes.
            m_pCallControlInterface.reset();
            if (m_pLogManager)
                m_pLogManager->Log(logmanager::LOG_ERROR, tag, __LINE__, "No call control instance for the softphone");
            return WBCC::WBCC_FAILED;
        }
        m_pSoftphoneEventHandler = handler;
        // Brand and version are read at login and not in the constructor, so the listener gets
        // what the REST root knows at that moment.
        m_strSoftphoneBrandName = m_pRestHandler->GetSoftphoneBrandName();
        m_strSoftphoneVersion = m_pRestHandler->GetSoftphoneVersion();
        m_callControlListener.SetSoftphoneBrandName(m_strSoftphoneBrandName);
        m_callControlListener.SetSoftphoneVersion(m_strSoftphoneVersion);
        // From here on the listener can report mute state to the library itself. It must receive
        // the same handler that this class uses, or the two would talk to different instances.
        m_callControlListener.SetSoftphoneEventHandler(m_pSoftphoneEventHandler);
    }
    Log(__LINE__, "Send login event to kolt", tag);
    // The handler cannot be null here: an instance is kept only after its handler was obtained,
    // and the failure path above has already returned.
    m_pSoftphoneEventHandler->SendLoginEvent();
    return WBCC::WBCC_SUCCESS;
}

// Deletes the instance only. The event handler pointer stays until the next login replaces it, and
// the empty instance pointer is what makes that login create a new one.
void CRESTSoftPhone::DestroyCallControlInterface() {
    Log(__LINE__, "Delete call control interface instance", "DestroyCallControlInterface");
    m_pCallControlInterface.reset();
}

// ---- calls ----

int CRESTSoftPhone::CallCreated(WBCC::CallDirection direction, const std::string& callId, std::string& error) {
    const char* tag = "CallCreated";
    Log(__LINE__, "CallCreated:" + callId, tag);
    if (RefuseEmpty(callId,
                    "Invalid Call creation message. The CallID is invalid or there is no CallID in the message.",
                    error))
        return WBCC::WBCC_EMPTY_CALL_ID;
    if (direction == WBCC::DIRECTION_INCOMING) {
        Log(__LINE__, "SendIncomingCallEvent: " + callId, tag);
        if (m_pSoftphoneEventHandler) m_pSoftphoneEventHandler->SendIncomingCallEvent(callId);
        m_callControlListener.AddIncomingCall(callId);
    } else if (direction == WBCC::DIRECTION_OUTGOING) {
        Log(__LINE__, "SendOutgoingCallEvent: " + callId, tag);
        if (m_pSoftphoneEventHandler) {
            m_pSoftphoneEventHandler->SendOutgoingCallEvent(callId);
            // A new call does not carry the softphone's mute state, so a muted softphone repeats
            // it after the call event. Nothing is sent when it is not muted.
            if (m_pRestHandler->IsSoftphoneMuted()) m_pSoftphoneEventHandler->SendMuteStatus(true);
        }
    }
    return WBCC::WBCC_SUCCESS;
}

int CRESTSoftPhone::CallAccepted(const std::string& callId, WBCC::CallDirection, std::string& error) {
    const char* tag = "CallAccepted";
    Log(__LINE__, "CallAccepted:" + callId, tag);
    if (RefuseEmpty(callId,
                    "Invalid Call Accepted message. The CallID is invalid or there is no CallID in the message.",
                    error))
        return WBCC::WBCC_EMPTY_CALL_ID;
    Log(__LINE__, "SendActiveCallEvent to kolt", tag);
    // The active id is set before the event, so a library callback triggered by the event already
    // finds the new call. The call leaves the incoming calls last.
    m_callControlListener.SetActiveCallID(callId);
    if (m_pSoftphoneEventHandler) m_pSoftphoneEventHandler->SendActiveCallEvent(callId);
    m_callControlListener.RemoveIncomingCall(callId);
    return WBCC::WBCC_SUCCESS;
}

int CRESTSoftPhone::CallRejected(const std::string& callId, std::string& error) {
    const char* tag = "CallRejected";
    Log(__LINE__, "CallRejected:" + callId, tag);
    if (RefuseEmpty(callId,
                    "Invalid Call Rejected message. The CallID is invalid or there is no CallID in the message.",
                    error))
        return WBCC::WBCC_EMPTY_CALL_ID;
    Log(__LINE__, "Send SendEndCallEvent to kolt", tag);
    // Clears the active id only if it is this call. With call "7" active, rejecting a waiting call
    // "9" leaves "7" active and removes only "9" from the incoming calls.
    m_callControlListener.ClearActiveCallID(callId);
    if (m_pSoftphoneEventHandler) m_pSoftphoneEventHandler->SendEndCallEvent(callId);
    m_callControlListener.RemoveIncomingCall(callId);
    return WBCC::WBCC_SUCCESS;
}

int CRESTSoftPhone::CallEnded(const std::string& callId, std::string& error) {
    const char* tag = "CallEnded";
    Log(__LINE__, "CallEnded:" + callId, tag);
    if (RefuseEmpty(callId, "Invalid Call Ended message. The CallID is invalid or there is no CallID in the message.",
                    error))
        return WBCC::WBCC_EMPTY_CALL_ID;
    Log(__LINE__, "SendEndCallEvent to kolt", tag);
    // Same conditional clearing as for a rejected call, so the end of a held or waiting call does
    // not disturb the one in progress.
    m_callControlListener.ClearActiveCallID(callId);
    if (m_pSoftphoneEventHandler) m_pSoftphoneEventHandler->SendEndCallEvent(callId);
    m_callControlListener.RemoveIncomingCall(callId);
    return WBCC::WBCC_SUCCESS;
}

int CRESTSoftPhone::CallHeld(const std::string& callId, std::string& error) {
    const char* tag = "CallHeld";
    Log(__LINE__, "CallHeld:" + callId, tag);
    if (RefuseEmpty(callId, "Invalid Call Held message. The CallID is invalid or there is no CallID in the message.",
                    error))
        return WBCC::WBCC_EMPTY_CALL_ID;
    Log(__LINE__, "Send SendHoldCallEvent to kolt", tag);
    if (m_pSoftphoneEventHandler) m_pSoftphoneEventHandler->SendHoldCallEvent(callId);
    // A held call is no longer the active one, though it still exists for the library. CallResumed
    // makes it active again under the same id.
    m_callControlListener.ClearActiveCallID(callId);
    return WBCC::WBCC_SUCCESS;
}

int CRESTSoftPhone::CallResumed(const std::string& callId, std::string& error) {
    const char* tag = "CallResumed";
    if (RefuseEmpty(callId, "Invalid Call Resumed message. The CallID is invalid or there is no CallID in the message.",
                    error))
        return WBCC::WBCC_EMPTY_CALL_ID;
    Log(__LINE__, "Send SendActiveCallEvent to kolt", tag);
    // Resuming is reported as an active call event, the same one used for accepting; the active id
    // is set first for the same reason as there.
    m_callControlListener.SetActiveCallID(callId);
    if (m_pSoftphoneEventHandler) {
        m_pSoftphoneEventHandler->SendActiveCallEvent(callId);
        // As with an outgoing call, mute is repeated after the call event, and only when it is on.
        if (m_pRestHandler->IsSoftphoneMuted()) m_pSoftphoneEventHandler->SendMuteStatus(true);
    }
    return WBCC::WBCC_SUCCESS;
}

int CRESTSoftPhone::CallFailed(const std::string& callId, std::string&) {
    const char* tag = "CallFailed";
    Log(__LINE__, "CallFailed", tag);
    Log(__LINE__, "SendEndCallEvent to kolt" + callId, tag);
    // The library hears a failed call as an ended one. The active id is cleared only when the
    // failed call held it, so a failed second call leaves the first active.
    m_callControlListener.ClearActiveCallID(callId);
    if (m_pSoftphoneEventHandler) m_pSoftphoneEventHandler->SendEndCallEvent(callId);
    return WBCC::WBCC_SUCCESS;
}

int CRESTSoftPhone::CallMuted(bool muted, std::string&) {
    Log(__LINE__, std::string("SendMuteStatus to kolt: ") + Digit(muted), "CallMuted");
    // Goes through the listener and not straight to the event handler, because the listener also
    // keeps the state. A change before the first login is thus remembered though nothing can be
    // reported yet.
    m_callControlListener.UpdateMuteStatus(muted);
    return WBCC::WBCC_SUCCESS;
}

// ---- conferences ----

int CRESTSoftPhone::ConfCallCreated(const std::string& confId, std::string& error) {
    const char* tag = "ConfCallCreated";
    Log(__LINE__, "ConfCallCreated", tag);
    if (RefuseEmpty(
            confId,
            "Invalid Conference Call creation message. The CallID is invalid or there is no CallID in the message.",
            error))
        return WBCC::WBCC_EMPTY_CALL_ID;
    Log(__LINE__, "SendActiveCallEvent to kolt" + confId, tag);
    // Conference reports only send events: the conference id takes the place of a call id, and the
    // listener's active and incoming calls stay as they are.
    if (m_pSoftphoneEventHandler) m_pSoftphoneEventHandler->SendActiveCallEvent(confId);
    return WBCC::WBCC_SUCCESS;
}

int CRESTSoftPhone::ConfCallEnded(const std::string& confId, std::string& error) {
    const char* tag = "ConfCallEnded";
    Log(__LINE__, "ConfCallEnded", tag);
    if (RefuseEmpty(confId,
                    "Invalid Conference Call End message. The CallID is invalid or there is no CallID in the message.",
                    error))
        return WBCC::WBCC_EMPTY_CALL_ID;
    Log(__LINE__, "SendEndCallEvent to kolt" + confId, tag);
    if (m_pSoftphoneEventHandler) m_pSoftphoneEventHandler->SendEndCallEvent(confId);
    return WBCC::WBCC_SUCCESS;
}

int CRESTSoftPhone::ConfCallOnHold(const std::string& confId, std::string& error) {
    const char* tag = "ConfCallOnHold";
    Log(__LINE__, "ConfCallOnHold", tag);
    if (RefuseEmpty(confId,
                    "Invalid Conference Call hold message. The ConfId is invalid or there is no ConfID in the message.",
                    error))
        return WBCC::WBCC_EMPTY_CALL_ID;
    Log(__LINE__, "SendHoldCallEvent to kolt" + confId, tag);
    if (m_pSoftphoneEventHandler) m_pSoftphoneEventHandler->SendHoldCallEvent(confId);
    return WBCC::WBCC_SUCCESS;
}

int CRESTSoftPhone::ConfCallResumed(const std::string& confId, std::string& error) {
    const char* tag = "ConfCallResumed";
    Log(__LINE__, "ConfCallResumed", tag);
    if (RefuseEmpty(confId,
                    "Invalid Held Conference Call Resumed message. The ConfId is invalid or there is no ConfID in "
                    "the message.",
                    error))
        return WBCC::WBCC_EMPTY_CALL_ID;
    Log(__LINE__, "SendActiveCallEvent to kolt" + confId, tag);
    // Without an event handler there is neither an event nor a mute state to send, so the report
    // just succeeds.
    if (!m_pSoftphoneEventHandler) return WBCC::WBCC_SUCCESS;
    m_pSoftphoneEventHandler->SendActiveCallEvent(confId);
    if (m_pRestHandler->IsSoftphoneMuted()) {
        Log(__LINE__, "SendMuteStatus to kolt", tag);
        m_pSoftphoneEventHandler->SendMuteStatus(true);
    }
    return WBCC::WBCC_SUCCESS;
}

int CRESTSoftPhone::DNDCallAccepted(const std::string& callId, WBCC::CallDirection, std::string&) {
    const char* tag = "DNDCallAccepted";
    Log(__LINE__, "DNDCallAccepted", tag);
    Log(__LINE__, "Send ActiveCallEvent to kolt: " + callId, tag);
    // Sends only the active call event; unlike CallAccepted it changes none of the listener's call
    // ids.
    if (m_pSoftphoneEventHandler) m_pSoftphoneEventHandler->SendActiveCallEvent(callId);
    return WBCC::WBCC_SUCCESS;
}

// ---- answers and settings ----

int CRESTSoftPhone::OffHookResponse(int responseId, std::string&) {
    Log(__LINE__, "OffHookResponse: " + std::to_string(responseId), "OffHookResponse");
    return WBCC::WBCC_SUCCESS;
}

int CRESTSoftPhone::RedialLastUserResponse(int responseId, const char* number, std::string&) {
    // The number may be null, and appending a null pointer to a string is undefined, so it becomes
    // empty text. Id 3 with a null number logs "RedialLastUserResponse id: 3 pStrCallerName:".
    Log(__LINE__,
        "RedialLastUserResponse id: " + std::to_string(responseId) + " pStrCallerName:" + (number ? number : ""),
        "RedialLastUserResponse");
    return WBCC::WBCC_SUCCESS;
}

int CRESTSoftPhone::EnableLogging(const std::string& logFileName, std::string&) {
    // The request is recorded and answered with success; the file name changes nothing in how this
    // adapter logs.
    Log(__LINE__, "EnableLogging: " + logFileName, "EnableLogging");
    return WBCC::WBCC_SUCCESS;
}

int CRESTSoftPhone::DisableLogging(std::string&) {
    Log(__LINE__, "DisableLogging", "DisableLogging");
    return WBCC::WBCC_SUCCESS;
}

int CRESTSoftPhone::ActiveDeviceChanged(int headsetStatus, const std::string& headsetPath, std::string&) {
    const char* tag = "ActiveDeviceChanged";
    Log(__LINE__, "ActiveDeviceChanged: " + headsetPath + " kiHeadsetStatus: " + std::to_string(headsetStatus), tag);
    // The browser names a headset by path, the library by instance id, so the listener translates.
    // An empty path skips the lookup and yields an empty id.
    const std::string instanceId =
        headsetPath.empty() ? std::string() : m_callControlListener.GetMatchingDeviceInstanceID(headsetPath);
    Log(__LINE__, "SendActiveDeviceChanged to kolt: " + instanceId, tag);
    // The flag comes from the id and not from headsetStatus, which is only logged. An empty path
    // gives (false, ""), meaning no active device, while a path that matches instance "4" gives
    // (true, "4").
    if (m_pSoftphoneEventHandler) m_pSoftphoneEventHandler->SendActiveDeviceChanged(!instanceId.empty(), instanceId);
    // Path and id are stored as a pair even when empty, so that a deselected headset replaces the
    // earlier selection.
    m_callControlListener.SetWSActiveHeadsetPath(headsetPath);
    m_callControlListener.SetKoltActiveInstanceId(instanceId);
    return WBCC::WBCC_SUCCESS;
}

int CRESTSoftPhone::SetPresenceRequest(std::string&, std::string& presence) {
    Log(__LINE__, "Set Presence Status", "SetPresenceRequest");
    // Only the presence text is passed on; the softphone name in the first argument is ignored
    // because the event handler already belongs to this softphone.
    if (m_pSoftphoneEventHandler) m_pSoftphoneEventHandler->SendPresence(presence);
    return WBCC::WBCC_SUCCESS;
}

int CRESTSoftPhone::SetIMNotification() {
    Log(__LINE__, "Set IM Notification ", "SetIMNotification");
    if (m_pSoftphoneEventHandler) m_pSoftphoneEventHandler->SendIMNotification();
    return WBCC::WBCC_SUCCESS;
}

int CRESTSoftPhone::SetPresentingStatus(bool presenting) {
    Log(__LINE__, std::string("Set Presenting Status - ") + Digit(presenting), "SetPresentingStatus");
    if (m_pSoftphoneEventHandler) m_pSoftphoneEventHandler->SendPresentingStatus(presenting);
    return WBCC::WBCC_SUCCESS;
}

int CRESTSoftPhone::SetDNDStatus(bool dnd) {
    Log(__LINE__, std::string("Set DND Status - ") + Digit(dnd), "SetDNDStatus");
    if (m_pSoftphoneEventHandler) m_pSoftphoneEventHandler->SendDNDStatus(dnd);
    return WBCC::WBCC_SUCCESS;
}

int CRESTSoftPhone::GetSystemInformation(std::string& productName, std::string& productVersion,
                                         std::string& fileVersion) {
    Log(__LINE__, "GetSystemInformation", "GetSystemInformation");
    // The helper fills the three strings and its bool becomes a result code: success, or the local
    // code defined at the top.
    return wbsfhelpers::GetSystemInformation(productName, productVersion, fileVersion) ? WBCC::WBCC_SUCCESS
                                                                                       : kSystemInformationUnavailable;
}

} // namespace kolt_sdk::restsfadapter
