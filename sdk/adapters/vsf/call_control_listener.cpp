/*
 * Translates headset actions into XML events for one softphone connection and reports the
 * resulting call and mute state back to the device library. The call and mute operations share a
 * pattern: copy what is needed and update the state under the state lock, release it, write the
 * event, then tell the library if an event handler is set. The connection adapter feeds the shared
 * state through the setters, which send nothing, and later operations read it. The softphone hub
 * hears only about login changes.
 */
#include "sdk/adapters/vsf/call_control_listener.h"

#include <algorithm>
#include <utility>

namespace kolt_sdk::vsfbridge {

using kolt::callcontrol::sdk::DeviceInfo;
using kolt::callcontrol::sdk::ISoftphoneEventHandler;
using kolt::callcontrol::sdk::LoginStatusValue;
using logmanager::LOG_DEBUG;
using logmanager::LOG_WARNING;

// The writer is built from the member m_pLogManager because the parameter has already been moved
// from; this relies on m_pLogManager being declared first. The hub is kept by reference and must
// outlive the listener.
CCallControlListener::CCallControlListener(std::shared_ptr<logmanager::ILogManager> log,
                                           softphone_hub::ISPAdapterListener& hub,
                                           std::shared_ptr<VsfConnection> connection)
    : m_pLogManager(std::move(log)),
      m_pVSFXmlMessage(std::make_shared<internal::CVSFXMLMessage>(std::move(connection), m_pLogManager)),
      m_rSPAdapterListener(hub) {}

CCallControlListener::~CCallControlListener() = default;

void CCallControlListener::Log(int level, const char* tag, int line, const std::string& text) const {
    if (m_pLogManager) m_pLogManager->Log(level, tag, line, text);
}

// --- login ---

void CCallControlListener::LoginStatusChanged(LoginStatusValue status) {
    Log(LOG_DEBUG, "LoginStatusChanged", __LINE__, "LoginStatusChanged from kolt");
    // Only the logged-in value counts as logged in; the hub is told false for every other status,
    // and just the log tells them apart.
    const bool loggedIn = status == kolt::callcontrol::sdk::LOGIN_STATUS_LOGGED_IN;
    std::string name, brand, version;
    {
        std::lock_guard<std::mutex> lock(m_mutexState);
        name = m_strSoftphoneName;
        brand = m_strSoftphoneBrandName;
        version = m_strSoftphoneVersion;
        // Remembered so that ResetSoftphoneEventHandler knows whether the hub still has to be told
        // of a logout.
        m_boReportedLoggedIn = loggedIn;
    }
    m_rSPAdapterListener.UpdateSPLoginStatus(name, brand, version, loggedIn);
    if (status == kolt::callcontrol::sdk::LOGIN_STATUS_LOGGED_OUT)
        Log(LOG_DEBUG, "LoginStatusChanged", __LINE__, "LoggedOut");
    else if (loggedIn)
        Log(LOG_DEBUG, "LoginStatusChanged", __LINE__, "LoggedIn");
    else
        Log(LOG_DEBUG, "LoginStatusChanged", __LINE__, "Unsupported login status");
}

// --- headsets ---

void CCallControlListener::HeadsetAvailable(const DeviceInfo& device) {
    Log(LOG_DEBUG, "HeadsetAvailable", __LINE__, "Headset " + device.deviceInstanceId + "added");
    std::lock_guard<std::mutex> lock(m_mutexHeadsetList);
    auto listed =
        std::find_if(m_vecAvailableHeadsets.begin(), m_vecAvailableHeadsets.end(),
                     [&](const DeviceInfo& headset) { return headset.deviceInstanceId == device.deviceInstanceId; });
    // A repeated report keeps the details stored first and sends no event.
    if (listed != m_vecAvailableHeadsets.end()) return;
    m_vecAvailableHeadsets.push_back(device);
    // Still under the list lock, so that a repeated report cannot announce the headset twice;
    // HeadsetConnected takes no list lock.
    HeadsetConnected(device);
}

void CCallControlListener::HeadsetRemoved(const DeviceInfo& device) {
    Log(LOG_DEBUG, "HeadsetRemoved", __LINE__, "Headset " + device.deviceInstanceId + "removed");
    // Changes only the list; the softphone is told by HeadsetDisconnected. From here on, an
    // off-hook or redial with this instance id counts as coming from an unknown device.
    std::lock_guard<std::mutex> lock(m_mutexHeadsetList);
    std::erase_if(m_vecAvailableHeadsets,
                  [&](const DeviceInfo& headset) { return headset.deviceInstanceId == device.deviceInstanceId; });
}

void CCallControlListener::HeadsetConnected(const DeviceInfo& device) {
    Log(LOG_DEBUG, "HeadsetConnected", __LINE__, "send HeadsetConnected event to SP");
    m_pVSFXmlMessage->SendEvtHSConnectedXML(device, GetDevicePath(device));
    // Repeats the kept mute state to the library after each connect event, including the one that
    // HeadsetAvailable triggers.
    MuteSync();
}

void CCallControlListener::HeadsetDisconnected(const DeviceInfo& device) {
    Log(LOG_DEBUG, "HeadsetDisconnected", __LINE__, "send Headset disconnected event to SP");
    // The path comes from the report itself, so the event is complete even when HeadsetRemoved has
    // already taken the headset off the list.
    m_pVSFXmlMessage->SendEvtHSDisconnectedXML(device, GetDevicePath(device));
}

// --- calls ---

void CCallControlListener::AcceptCall(const std::string& callId) {
    Log(LOG_DEBUG, "AcceptCall", __LINE__, "send call accept event to SP: " + callId);
    std::string name, path;
    std::shared_ptr<ISoftphoneEventHandler> handler;
    {
        std::lock_guard<std::mutex> lock(m_mutexState);
        // Kept even without an event handler, so that a hold or end arriving after the handler is
        // set still recognises the call.
        m_strActiveCallID = callId;
        name = m_strSoftphoneName;
        path = m_strSocketActiveHeadsetPath;
        // The copied pointer keeps the handler alive through the calls below, even if
        // ResetSoftphoneEventHandler drops it meanwhile.
        handler = m_pSoftphoneEventHandler;
        if (handler) m_boMuteStatus = false; // an answered call starts unmuted
    }
    m_pVSFXmlMessage->SendEvtInCallAcceptedXML(name, callId, path);
    if (!handler) return;
    handler->SendActiveCallEvent(callId);
    handler->SendMuteStatus(false);
}

void CCallControlListener::HoldCall(const std::string& callId) {
    Log(LOG_DEBUG, "HoldCall", __LINE__, "send call hold event to SP: " + callId);
    std::string name, path;
    std::shared_ptr<ISoftphoneEventHandler> handler;
    bool muted = false;
    {
        std::lock_guard<std::mutex> lock(m_mutexState);
        name = m_strSoftphoneName;
        path = m_strSocketActiveHeadsetPath;
        handler = m_pSoftphoneEventHandler;
        if (handler) {
            // Holding some other call leaves the active one alone: with "7" active, a hold of "5"
            // keeps "7", and a hold of "7" leaves no active call.
            if (callId == m_strActiveCallID) m_strActiveCallID.clear();
            muted = m_boMuteStatus;
        }
    }
    m_pVSFXmlMessage->SendEvtCallPutOnHoldXML(name, callId, path);
    if (!handler) return;
    // The hold is reported first, the temporary unmute after it.
    handler->SendHoldCallEvent(callId);
    // The headset shows a held call unmuted; the kept state stays muted so a resume reports it again.
    if (muted) handler->SendMuteStatus(false);
}

void CCallControlListener::ResumeCall(const std::string& callId) {
    Log(LOG_DEBUG, "ResumeCall", __LINE__, "send call resume event to SP: " + callId);
    std::string name, path;
    std::shared_ptr<ISoftphoneEventHandler> handler;
    {
        std::lock_guard<std::mutex> lock(m_mutexState);
        m_strActiveCallID = callId;
        name = m_strSoftphoneName;
        path = m_strSocketActiveHeadsetPath;
        handler = m_pSoftphoneEventHandler;
    }
    m_pVSFXmlMessage->SendEvtCallOnHoldResumedXML(name, callId, path);
    if (!handler) return;
    handler->SendActiveCallEvent(callId);
    // Brings back what HoldCall hid. For a muted call, the hold sends false but keeps the state
    // true, and this then sends true; for an unmuted call it sends false again.
    MuteSync();
}

void CCallControlListener::EndCall(const std::string& callId) {
    Log(LOG_DEBUG, "EndCall", __LINE__, "send call end event to SP: " + callId);
    std::string name, path;
    std::shared_ptr<ISoftphoneEventHandler> handler;
    bool endsActive = false;
    {
        std::lock_guard<std::mutex> lock(m_mutexState);
        name = m_strSoftphoneName;
        path = m_strSocketActiveHeadsetPath;
        handler = m_pSoftphoneEventHandler;
        // Only the end of the active call resets the mute state. With "7" active and muted, ending
        // a waiting "5" must not unmute the conversation; ending "7" does.
        if (handler && callId == m_strActiveCallID) {
            endsActive = true;
            m_boMuteStatus = false;
            m_strActiveCallID.clear();
        }
    }
    m_pVSFXmlMessage->SendEvtCallEndedXML(name, callId, path);
    if (!handler) return;
    // The library hears the unmute before the end of the call it belongs to.
    if (endsActive) handler->SendMuteStatus(false);
    handler->SendEndCallEvent(callId);
}

void CCallControlListener::RejectCall(const std::string& callId) {
    Log(LOG_DEBUG, "RejectCall", __LINE__, "send call reject event to SP: " + callId);
    std::string name, path;
    std::shared_ptr<ISoftphoneEventHandler> handler;
    {
        std::lock_guard<std::mutex> lock(m_mutexState);
        name = m_strSoftphoneName;
        path = m_strSocketActiveHeadsetPath;
        handler = m_pSoftphoneEventHandler;
    }
    m_pVSFXmlMessage->SendEvtInCallRejectedXML(name, callId, path);
    // To the library a rejected call has simply ended. Active call and mute state stay as they
    // are, so a second call can be refused during a conversation.
    if (handler) handler->SendEndCallEvent(callId);
}

// --- mute ---

void CCallControlListener::RequestMuteStatus() {}

void CCallControlListener::SetMuteStatus(bool mute) {
    Log(LOG_DEBUG, "SetMuteStatus", __LINE__, std::string("SendMuteStatus to kolt: ") + (mute ? "1" : "0"));
    std::string name, path;
    std::shared_ptr<ISoftphoneEventHandler> handler;
    {
        std::lock_guard<std::mutex> lock(m_mutexState);
        name = m_strSoftphoneName;
        path = m_strSocketActiveHeadsetPath;
        handler = m_pSoftphoneEventHandler;
        // Without an event handler the softphone still gets the event below, but the kept state
        // does not change.
        if (handler) m_boMuteStatus = mute;
    }
    m_pVSFXmlMessage->SendEvtMuteXML(name, path, mute);
    // The request came from the library and is confirmed to it here, after the softphone has been
    // told.
    if (handler) handler->SendMuteStatus(mute);
}

void CCallControlListener::MuteSync() const {
    std::shared_ptr<ISoftphoneEventHandler> handler;
    bool mute = false;
    {
        std::lock_guard<std::mutex> lock(m_mutexState);
        // Handler and mute value are read together under the lock, then used after its release, so
        // the handler may call back into this listener.
        handler = m_pSoftphoneEventHandler;
        mute = m_boMuteStatus;
    }
    if (!handler) return;
    Log(LOG_DEBUG, "MuteSync", __LINE__, "Sync mute status");
    handler->SendMuteStatus(mute);
}

// --- off hook and redial ---

void CCallControlListener::OffHook(const std::string& instanceId) {
    Log(LOG_DEBUG, "OffHook", __LINE__, "offHook: " + instanceId);
    std::string name, incomingCall, activeInstance;
    std::shared_ptr<ISoftphoneEventHandler> handler;
    bool preferred = false;
    {
        std::lock_guard<std::mutex> lock(m_mutexState);
        // One consistent copy of the state decides everything below; a setter called meanwhile
        // affects the next off-hook only.
        preferred = m_boIsPreferredSP;
        name = m_strSoftphoneName;
        incomingCall = m_strIncomingCallID;
        activeInstance = m_strKoltActiveInstanceId;
        handler = m_pSoftphoneEventHandler;
    }
    if (!preferred) {
        Log(LOG_DEBUG, "OffHook", __LINE__, "Ignoring offHook event, since it is not set as preferred SP");
        return;
    }
    // Called after the state lock is released, because the lookup takes the list lock; the two are
    // not nested here.
    const std::string devicePath = GetDevicePath(instanceId);
    if (devicePath.empty()) {
        Log(LOG_WARNING, "OffHook", __LINE__, "Offhook event received from unknown device " + instanceId);
        return;
    }
    // This step and the next are independent. With a call ringing, a headset other than the active
    // one causes both an accept and an off-hook event, while the active headset causes just the
    // accept. With nothing ringing, the active headset causes no event at all.
    if (!incomingCall.empty()) {
        // The ringing call stays stored: the softphone's confirmation of the answer clears it.
        Log(LOG_DEBUG, "OffHook", __LINE__, "Send In Call Accept On Offhook: " + incomingCall);
        m_pVSFXmlMessage->SendEvtCallAcceptedOnOnHookXML(name, devicePath, incomingCall);
        // Unlike AcceptCall, this stores no active call and leaves the mute state alone.
        if (handler) handler->SendActiveCallEvent(incomingCall);
    }
    if (instanceId != activeInstance) {
        Log(LOG_DEBUG, "OffHook", __LINE__, "Send Offhook event: " + instanceId);
        m_pVSFXmlMessage->SendEvtOffHookXML(name, GetNextResponseID(), devicePath);
    }
}

void CCallControlListener::Redial(const std::string& instanceId) {
    std::string name;
    bool preferred = false;
    bool supported = false;
    {
        std::lock_guard<std::mutex> lock(m_mutexState);
        preferred = m_boIsPreferredSP;
        supported = m_boRedialSupport;
        name = m_strSoftphoneName;
    }
    // Logged before the checks, so this line shows the support flag even for a redial that is then
    // ignored.
    Log(LOG_DEBUG, "Redial", __LINE__, std::string("Send redial event to SP if supported: ") + (supported ? "1" : "0"));
    if (!preferred) {
        Log(LOG_DEBUG, "Redial", __LINE__, "Ignoring redial event, since it is not set as preferred SP");
        return;
    }
    if (!supported) {
        Log(LOG_DEBUG, "Redial", __LINE__, "Failed to send redial event");
        return;
    }
    Log(LOG_DEBUG, "Redial", __LINE__, "Sent Redial event to Default Softphone");
    const std::string devicePath = GetDevicePath(instanceId);
    if (devicePath.empty()) {
        Log(LOG_WARNING, "Redial", __LINE__, "Redial event received from unknown device " + instanceId);
        return;
    }
    // The response id is drawn only once every check has passed, so an ignored redial uses up no
    // number.
    m_pVSFXmlMessage->SendEvtRedialLastUserXML(name, GetNextResponseID(), devicePath);
}

void CCallControlListener::ResponseSystemInformation(const std::string& product, const std::string& version) {
    // Product and version are only logged; nothing is stored or sent on.
    Log(LOG_WARNING, "ResponseSystemInformation", __LINE__, "Product Name: " + product + ", Version: " + version);
}

// --- from the connection adapter ---

void CCallControlListener::SetSoftphoneName(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutexState);
    m_strSoftphoneName = name;
}

void CCallControlListener::SetSoftphoneBrandName(const std::string_view& brand) {
    std::lock_guard<std::mutex> lock(m_mutexState);
    // The assignment copies the characters, so the caller's buffer need not outlive the call.
    m_strSoftphoneBrandName = brand;
}

void CCallControlListener::SetSoftphoneVersion(const std::string_view& version) {
    std::lock_guard<std::mutex> lock(m_mutexState);
    m_strSoftphoneVersion = version;
}

void CCallControlListener::UpdateIsPreferredSP(bool preferred) {
    std::lock_guard<std::mutex> lock(m_mutexState);
    m_boIsPreferredSP = preferred;
}

void CCallControlListener::SetRedialSupportFlag(bool supported) {
    std::lock_guard<std::mutex> lock(m_mutexState);
    m_boRedialSupport = supported;
}

void CCallControlListener::SetSoftphoneEventHandler(std::shared_ptr<ISoftphoneEventHandler> handler) {
    std::lock_guard<std::mutex> lock(m_mutexState);
    m_pSoftphoneEventHandler = std::move(handler);
}

void CCallControlListener::ResetSoftphoneEventHandler() {
    std::shared_ptr<ISoftphoneEventHandler> handler;
    std::string name, brand, version;
    bool wasLoggedIn = false;
    {
        std::lock_guard<std::mutex> lock(m_mutexState);
        // The swap moves the handler into a local declared outside the lock's scope, so if this
        // was the last reference it is destroyed after the lock is released.
        handler.swap(m_pSoftphoneEventHandler);
        // Read and cleared in one step: a second reset finds false and does not report the logout
        // again.
        wasLoggedIn = std::exchange(m_boReportedLoggedIn, false);
        name = m_strSoftphoneName;
        brand = m_strSoftphoneBrandName;
        version = m_strSoftphoneVersion;
    }
    if (!wasLoggedIn) return;
    Log(LOG_DEBUG, "ResetSoftphoneEventHandler", __LINE__, "LoggedOut");
    m_rSPAdapterListener.UpdateSPLoginStatus(name, brand, version, false);
}

void CCallControlListener::SetIncomingCallFlag(const std::string& callId) {
    std::lock_guard<std::mutex> lock(m_mutexState);
    m_strIncomingCallID = callId;
}

void CCallControlListener::ClearIncomingCallFlag(const std::string& callId) {
    std::lock_guard<std::mutex> lock(m_mutexState);
    // A late clear must not wipe a newer call: if "5" was stored and "7" has replaced it, clearing
    // "5" leaves "7" ringing.
    if (m_strIncomingCallID == callId) m_strIncomingCallID.clear();
}

void CCallControlListener::SetActiveCallID(const std::string& callId) {
    std::lock_guard<std::mutex> lock(m_mutexState);
    // Sends nothing; it sets the id that HoldCall and EndCall compare with.
    m_strActiveCallID = callId;
}

void CCallControlListener::SetSocketActiveHeadsetPath(const std::string& devicePath) {
    std::lock_guard<std::mutex> lock(m_mutexState);
    // Goes as the headset path into the call and mute events; off-hook and redial look up the path
    // of the headset that raised them instead.
    m_strSocketActiveHeadsetPath = devicePath;
}

void CCallControlListener::SetKoltActiveInstanceId(const std::string& instanceId) {
    std::lock_guard<std::mutex> lock(m_mutexState);
    // OffHook compares with this id and sends no off-hook event for the headset it names.
    m_strKoltActiveInstanceId = instanceId;
}

void CCallControlListener::UpdateMuteStatus(bool mute) {
    std::lock_guard<std::mutex> lock(m_mutexState);
    // Takes effect towards the library at the next MuteSync, that is on a headset connect or a
    // resumed call, unless an accept, mute or end changes it first.
    m_boMuteStatus = mute;
}

std::string CCallControlListener::GetMatchingDeviceInstanceID(const std::string& devicePath) {
    std::lock_guard<std::mutex> lock(m_mutexHeadsetList);
    for (const auto& headset : m_vecAvailableHeadsets) {
        // Uses the overload that takes a DeviceInfo and no lock. The one that takes an instance id
        // locks the list again, which would deadlock here because the mutex is not recursive.
        if (GetDevicePath(headset) == devicePath) return headset.deviceInstanceId;
    }
    return {};
}

// --- helpers ---

std::string CCallControlListener::GetDevicePath(const DeviceInfo& device) {
    // The headset's name serves as its device path in both directions: it is what the events carry
    // and what GetMatchingDeviceInstanceID compares with. If two headsets have the same name, that
    // lookup returns the one listed first.
    return device.headsetName;
}

std::string CCallControlListener::GetDevicePath(const std::string& instanceId) const {
    std::lock_guard<std::mutex> lock(m_mutexHeadsetList);
    for (const auto& headset : m_vecAvailableHeadsets) {
        if (headset.deviceInstanceId == instanceId) return GetDevicePath(headset);
    }
    // OffHook and Redial take the empty path as an unknown device and stop, so a listed headset
    // with an empty name is treated the same way.
    return {};
}

std::string CCallControlListener::GetNextResponseID() {
    // Takes the state lock itself, so a caller must have released it first.
    std::lock_guard<std::mutex> lock(m_mutexState);
    // Incremented before use, so the first id is "1"; after 4294967295 the unsigned counter wraps
    // to "0".
    return std::to_string(++m_uiResponseID);
}

} // namespace kolt_sdk::vsfbridge
