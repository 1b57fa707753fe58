/*
 * Creates and tears down the process's UC-One adapter and passes events through it in two
 * directions. Call states arrive from the connection manager through the Process methods and go to
 * the device library's softphone event handler; headset requests arrive through the BroadSoftCall
 * methods and go to the connection manager. The constructor sets up the device library side before
 * the connection, and the destructor stops the connection first, so that events find a handler
 * while they can still arrive. Without a handler, softphone events are dropped while headset
 * requests still have their target.
 */
#include "sdk/adapters/ucone/broadsoft_impl.h"

#include "sdk/common/common_utilities.h"

namespace kolt_sdk::uconebridge {

using common_utils::CCommonUtilities;

namespace {
const std::string g_strBroadSoftBrandName = "BroadSoft";
}

// Guards the instance pointer below, and is also held while an adapter is built or its connection
// is stopped.
std::mutex CBroadSoftImpl::m_mutexBSF;
std::shared_ptr<CBroadSoftImpl> CBroadSoftImpl::m_pBroadSoftInstance;

std::shared_ptr<CBroadSoftImpl>
CBroadSoftImpl::CreateInstance(std::shared_ptr<logmanager::ILogManager> logManager, const std::string& softphoneName,
                               std::shared_ptr<softphone_hub::IInstalledSPFinder> finder, int interval,
                               std::chrono::milliseconds channelDelay) {
    // Held during construction too, so that two first callers at the same moment get the same
    // adapter. The mutex is not recursive: nothing the constructor runs on this thread may call
    // CreateInstance or Destroy.
    std::lock_guard<std::mutex> lock(m_mutexBSF);
    // make_shared needs a public constructor; the private Passkey type marks it as meant for this
    // call. If the constructor throws, the pointer stays empty and the next call tries again.
    if (!m_pBroadSoftInstance)
        m_pBroadSoftInstance = std::make_shared<CBroadSoftImpl>(Passkey{}, std::move(logManager), softphoneName,
                                                                std::move(finder), interval, channelDelay);
    return m_pBroadSoftInstance;
}

// m_logger is built from the member m_logManager, because the parameter has already been moved
// from; this depends on m_logManager being declared before m_logger.
CBroadSoftImpl::CBroadSoftImpl(Passkey, std::shared_ptr<logmanager::ILogManager> logManager,
                               const std::string& softphoneName,
                               std::shared_ptr<softphone_hub::IInstalledSPFinder> finder, int interval,
                               std::chrono::milliseconds channelDelay)
    : m_logManager(std::move(logManager)), m_logger(m_logManager), m_softphoneName(softphoneName),
      m_listener(m_logManager, softphoneName, g_strBroadSoftBrandName, *this, std::move(finder)) {
    Log("CBroadSoftImpl", "Creating Broadsoft Adapter");
    const std::string version = CCommonUtilities::GetAppVersion(m_softphoneName);
    const kolt::callcontrol::sdk::SoftphoneInfoSt info{m_softphoneName, g_strBroadSoftBrandName, version};
    m_listener.SetSoftphoneVersion(version);
    m_callControl = kolt::callcontrol::sdk::CreateCallControlInstance(info, m_listener, m_logger, false);
    // A failure here does not stop construction: the handler stays null, each softphone event
    // returns early, and the connection to UC-One is still created.
    if (m_callControl) {
        m_softphoneEventHandler = m_callControl->GetSoftphoneEventHandler();
        if (!m_softphoneEventHandler)
            Log("CBroadSoftImpl", "Failed to get softphone handler from call control interface");
    } else {
        Log("CBroadSoftImpl", "Failed to create call control interface object");
    }
    // Created last because it starts registering at once and reports to this object; an event that
    // came before the handler was set would be dropped.
    m_connectionManager = std::make_shared<CBroadSoftConnectionManager>(m_logManager, *this, interval, channelDelay);
    Log("CBroadSoftImpl", "End");
}

CBroadSoftImpl::~CBroadSoftImpl() {
    // No softphone event may reach the members below once they start going.
    m_connectionManager->DestroyConnectionManager();
    // Reset by hand, before the members go, so that the device library has stopped calling
    // m_listener when the logout is reported through it.
    m_callControl.reset();
    m_listener.ReportLoggedOut();
}

void CBroadSoftImpl::Log(const char* component, const std::string& text, int level) const {
    // The line number recorded is the one of this statement, so entries are told apart by their
    // component, usually the caller's __func__.
    if (m_logManager) m_logManager->Log(level, component, __LINE__, text);
}

void CBroadSoftImpl::Destroy() {
    Log(__func__, "Start Destroying Broadsoft Impl");
    // Declared outside the block so that it outlives the lock. If it holds the last reference, the
    // adapter is deleted when this method returns, so nothing may use a member after the block.
    std::shared_ptr<CBroadSoftImpl> released;
    {
        std::lock_guard<std::mutex> lock(m_mutexBSF);
        // Runs under the lock, so a CreateInstance on another thread waits until the old
        // connection has been told to stop. The destructor makes the same call again later, so it
        // has to bear repetition.
        m_connectionManager->DestroyConnectionManager();
        // The comparison keeps a second Destroy, or one on an older adapter, from dropping an
        // instance created since.
        if (m_pBroadSoftInstance.get() == this) released.swap(m_pBroadSoftInstance);
    }
    // Dropped outside the lock: it may be the last reference.
}

void CBroadSoftImpl::SetIsPreferredSP(bool preferred) {
    // Atomic, because RedialLastUser reads it on a device library thread without a lock.
    m_isPreferredSP = preferred;
}

// Required by the adapter interface; device states have no effect here.
void CBroadSoftImpl::NotifyDeviceState(const std::string&, const std::string&) {}

std::string CBroadSoftImpl::GetID() const {
    return m_softphoneName;
}

// --- softphone events ---

void CBroadSoftImpl::RequestLogin(bool login) {
    Log(__func__, "BroadSoft adpater requesting login event");
    // The handler is null when the call-control object could not be created or gave none; the same
    // check opens the other softphone events.
    if (!m_softphoneEventHandler) return;
    if (login) {
        Log(__func__, "Sending login event");
        m_softphoneEventHandler->SendLoginEvent();
    } else {
        Log(__func__, "Sending logout event");
        m_softphoneEventHandler->SendLogoutEvent();
    }
}

void CBroadSoftImpl::ProcessIncomingCall(const std::string_view& callId) {
    // Copied because a string_view cannot be joined to the log text with +; the methods below do
    // the same.
    const std::string id(callId);
    if (!m_softphoneEventHandler) return;
    Log(__func__, "Creating Broadsoft Incoming Call " + id);
    m_softphoneEventHandler->SendIncomingCallEvent(id);
}

void CBroadSoftImpl::ProcessOutgoingCall(const std::string_view& callId) {
    const std::string id(callId);
    if (!m_softphoneEventHandler) return;
    Log(__func__, "Creating BroadSoft Outgoing Call " + id);
    m_softphoneEventHandler->SendOutgoingCallEvent(id);
}

void CBroadSoftImpl::ProcessActiveCall(const std::string_view& callId) {
    const std::string id(callId);
    if (!m_softphoneEventHandler) return;
    Log(__func__, "Incoming/Outgoing BroadSoft Call " + id + " Accepted");
    m_softphoneEventHandler->SendActiveCallEvent(id);
}

void CBroadSoftImpl::ProcessEndCall(const std::string_view& callId) {
    const std::string id(callId);
    if (!m_softphoneEventHandler) return;
    Log(__func__, "BroadSoft Active Call with Id " + id + " Ended");
    m_softphoneEventHandler->SendEndCallEvent(id);
}

void CBroadSoftImpl::ProcessHoldCall(const std::string_view& callId) {
    const std::string id(callId);
    if (!m_softphoneEventHandler) return;
    Log(__func__, "BroadSoft Active Call with Id " + id + " held");
    m_softphoneEventHandler->SendHoldCallEvent(id);
}

void CBroadSoftImpl::ProcessResumeCall(const std::string_view& callId) {
    const std::string id(callId);
    if (!m_softphoneEventHandler) return;
    Log(__func__, "BroadSoft Held Call with Id " + id + " Resumed");
    // Resuming sends the same event as answering, with the same id, so the device library sees the
    // held call become active again.
    m_softphoneEventHandler->SendActiveCallEvent(id);
}

void CBroadSoftImpl::ProcessMuteCall(bool muted) {
    if (!m_softphoneEventHandler) return;
    Log(__func__, std::string("Mute Status Updated ") + (muted ? "1" : "0"));
    m_softphoneEventHandler->SendMuteStatus(muted);
}

// --- headset requests ---

void CBroadSoftImpl::AcceptBroadSoftCall(const std::string_view& callId) {
    Log(__func__, "Start Accept");
    // The id is passed on unchanged, and whether this is the preferred softphone does not matter;
    // of the headset requests here, redial is the one that checks it.
    m_connectionManager->RequestAcceptCall(callId);
}

void CBroadSoftImpl::EndBroadSoftCall(const std::string_view& callId) {
    Log(__func__, "Start End Call");
    m_connectionManager->RequestEndCall(callId);
}

void CBroadSoftImpl::HoldBroadSoftCall(const std::string_view& callId) {
    Log(__func__, "Start Hold");
    m_connectionManager->RequestHoldCall(callId);
}

void CBroadSoftImpl::ResumeBroadSoftCall(const std::string_view& callId) {
    Log(__func__, "Start Resume");
    m_connectionManager->RequestResumeCall(callId);
}

void CBroadSoftImpl::RejectBroadSoftCall(const std::string_view& callId) {
    Log(__func__, "Start Reject");
    m_connectionManager->RequestRejectCall(callId);
}

void CBroadSoftImpl::MuteBroadSoftCall(bool mute) {
    Log(__func__, "Start Mute");
    // Carries no call id; the connection manager applies it to the active call it remembers.
    m_connectionManager->RequestMute(mute);
}

void CBroadSoftImpl::RedialLastUser(const std::string_view&) {
    Log(__func__, "Start Redial");
    // The id passed in is ignored, as the connection manager remembers the last outgoing call. The
    // check comes first so that a redial key press does not start a call in a softphone that is
    // not the preferred one.
    if (!m_isPreferredSP) {
        Log(__func__, "Softphone not set as Preferred SP.", logmanager::LOG_WARNING);
        return;
    }
    m_connectionManager->RequestRedialLastUser();
    Log(__func__, "End Redial");
}

void CBroadSoftImpl::OffhookEvent(const std::string_view& device) {
    // Logged only; going off-hook sends nothing to UC-One.
    Log(__func__, "Offhook initiated from device : " + std::string(device));
}

} // namespace kolt_sdk::uconebridge
