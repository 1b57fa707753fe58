#include "sdk/adapters/telepo/telepo_impl.h"

#include <thrift/TApplicationException.h>
#include <thrift/transport/TTransportException.h>

#include "sdk/common/common_utilities.h"

namespace kolt_sdk::telepobridge {

using common_utils::CCommonUtilities;

std::shared_ptr<CTelepoImpl> CTelepoImpl::ms_pActiveInstance;

std::shared_ptr<CTelepoImpl> CTelepoImpl::CreateInstance(std::shared_ptr<logmanager::ILogManager> logManager,
                                                         const std::string& softphoneName,
                                                         std::shared_ptr<softphone_hub::IInstalledSPFinder> finder) {
    if (ms_pActiveInstance) return ms_pActiveInstance;
    ms_pActiveInstance = std::make_shared<CTelepoImpl>(std::move(logManager), softphoneName, std::move(finder));
    return ms_pActiveInstance;
}

std::shared_ptr<CTelepoImpl> CTelepoImpl::GetInstance() {
    return ms_pActiveInstance;
}

std::string CTelepoImpl::BrandName(std::string_view softphoneName) {
    return softphoneName.find("Telia") != std::string_view::npos ? "Telia" : "Dstny";
}

CTelepoImpl::CTelepoImpl(std::shared_ptr<logmanager::ILogManager> logManager, const std::string& softphoneName,
                         std::shared_ptr<softphone_hub::IInstalledSPFinder> finder)
    : m_pLogManager(std::move(logManager)), m_callControlLogger(m_pLogManager), m_strSoftphoneName(softphoneName),
      m_callControlListener(*this, m_pLogManager, std::move(finder)) {
    Log("CTelepoImpl", __LINE__, "Creating Telepo Adapter");
    const std::string version = CCommonUtilities::GetAppVersion(m_strSoftphoneName);
    const std::string brand = BrandName(m_strSoftphoneName);
    // Before the library has the listener: it may report a login on its own thread at once.
    m_callControlListener.SetSoftphoneName(m_strSoftphoneName);
    m_callControlListener.SetSoftphoneBrandName(brand);
    m_callControlListener.SetSoftphoneVersion(version);
    auto callControl = kolt::callcontrol::sdk::CreateCallControlInstance(
        {m_strSoftphoneName, brand, version}, m_callControlListener, m_callControlLogger, false);
    std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> handler;
    if (callControl) handler = callControl->GetSoftphoneEventHandler();
    m_callControlListener.SetSoftphoneEventHandler(handler);
    auto connection = std::make_shared<CTelepoConnection>(m_pLogManager, *this);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pCallControl = std::move(callControl);
        m_pSoftphoneEventHandler = std::move(handler);
        m_pConnection = std::move(connection);
    }
    Log("CTelepoImpl", __LINE__, "End");
}

CTelepoImpl::~CTelepoImpl() {
    // Normally done by Destroy; the thread must not outlive the adapter it calls.
    std::shared_ptr<ITelepoConnection> connection;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        connection = std::move(m_pConnection);
    }
    if (connection) connection->DestroyTelepoConnection();
}

void CTelepoImpl::Destroy() {
    Log("Destroy", __LINE__, "delete kolt call control interface");
    std::unique_ptr<kolt::callcontrol::sdk::ICallControlInterface> callControl;
    std::shared_ptr<ITelepoConnection> connection;
    std::shared_ptr<CTelepoImpl> active; // released after the lock
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        callControl = std::move(m_pCallControl);
        if (ms_pActiveInstance.get() == this) {
            Log("Destroy", __LINE__, "Destroy Called");
            active = std::move(ms_pActiveInstance);
        }
        connection = std::move(m_pConnection);
        m_pSoftphoneEventHandler.reset();
    }
    // Both outside the lock: the delete waits for a running listener call and the join for the event
    // thread, and either may be waiting for the lock.
    callControl.reset();
    if (connection) connection->DestroyTelepoConnection();
    m_callControlListener.ResetSoftphoneEventHandler();
}

void CTelepoImpl::Log(const char* tag, int line, const std::string& text, int level) const {
    if (m_pLogManager) m_pLogManager->Log(level, tag, line, text);
}

void CTelepoImpl::SetIsPreferredSP(bool preferred) {
    m_bIsPreferredSP = preferred;
}

void CTelepoImpl::NotifyDeviceState(const std::string&, const std::string&) {}

std::string CTelepoImpl::GetID() const {
    return m_strSoftphoneName;
}

std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> CTelepoImpl::Handler() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pSoftphoneEventHandler;
}

std::shared_ptr<ITelepoConnection> CTelepoImpl::Connection() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pConnection;
}

template <class Action>
bool CTelepoImpl::Guarded(const char* tag, Action action) const {
    try {
        action();
        return true;
    } catch (const apache::thrift::TException& error) {
        Log(tag, __LINE__, std::string("Engine error: ") + error.what(), logmanager::LOG_ERROR);
    } catch (const std::exception& error) {
        Log(tag, __LINE__, std::string("Engine error: ") + error.what(), logmanager::LOG_ERROR);
    }
    return false;
}

// --- headset actions ---

#define TELEPO_ACTION(tag, text, call)                                                                                 \
    Log(tag, __LINE__, "Start");                                                                                       \
    if (auto connection = Connection(); connection && !callId.empty()) {                                               \
        Log(tag, __LINE__, text + callId);                                                                             \
        Guarded(tag, [&] { connection->call(callId); });                                                               \
    }                                                                                                                  \
    Log(tag, __LINE__, "End")

void CTelepoImpl::AcceptCall(const std::string& callId) {
    TELEPO_ACTION("AcceptCall", "Accept Call: ", AcceptCall);
}
void CTelepoImpl::EndCall(const std::string& callId) {
    TELEPO_ACTION("EndCall", "End Call: ", EndCall);
}
void CTelepoImpl::HoldCall(const std::string& callId) {
    TELEPO_ACTION("HoldCall", "Hold Call: ", HoldCall);
}
void CTelepoImpl::ResumeCall(const std::string& callId) {
    TELEPO_ACTION("ResumeCall", "Resume Call: ", ResumeCall);
}
void CTelepoImpl::RejectCall(const std::string& callId) {
    TELEPO_ACTION("RejectCall", "Reject Call: ", RejectCall);
}

#undef TELEPO_ACTION

bool CTelepoImpl::MuteCall(bool muted) {
    Log("MuteCall", __LINE__, "Start");
    bool result = false;
    if (auto connection = Connection()) result = Guarded("MuteCall", [&] { connection->MuteCall(muted); });
    Log("MuteCall", __LINE__, "End");
    return result;
}

bool CTelepoImpl::Redial(const std::string&) const {
    Log("Redial", __LINE__, "Start");
    if (!m_bIsPreferredSP) {
        Log("Redial", __LINE__, "Softphone not set as Preferred SP.", logmanager::LOG_WARNING);
        return false;
    }
    const std::string remotePartyId = GetLastOutgoingCallId();
    bool result = false;
    if (auto connection = Connection(); connection && !remotePartyId.empty())
        result = Guarded("Redial", [&] { connection->Redial(remotePartyId); });
    Log("Redial", __LINE__, "End");
    return result;
}

// --- softphone events ---

#define TELEPO_EVENT(tag, text, call)                                                                                  \
    auto handler = Handler();                                                                                          \
    if (!handler) return;                                                                                              \
    Log(tag, __LINE__, text);                                                                                          \
    handler->call

void CTelepoImpl::ProcessIncomingCallEvent(std::string_view callId) const {
    TELEPO_EVENT("ProcessIncomingCallEvent", "Incoming Call Event", SendIncomingCallEvent(std::string(callId)));
}
void CTelepoImpl::ProcessOutgoingCallEvent(std::string_view callId) const {
    TELEPO_EVENT("ProcessOutgoingCallEvent", "Outgoing Call Event", SendOutgoingCallEvent(std::string(callId)));
}
void CTelepoImpl::ProcessAcceptCallEvent(std::string_view callId) const {
    TELEPO_EVENT("ProcessAcceptCallEvent", "Call Accepted", SendActiveCallEvent(std::string(callId)));
}
void CTelepoImpl::ProcessEndCallEvent(std::string_view callId) const {
    TELEPO_EVENT("ProcessEndCallEvent", "Call Ended", SendEndCallEvent(std::string(callId)));
}
void CTelepoImpl::ProcessMuteEvent(bool muted) {
    TELEPO_EVENT("ProcessMuteEvent", std::string("Mute Status Updated") + (muted ? "1" : "0"), SendMuteStatus(muted));
}
void CTelepoImpl::ProcessHoldActiveCallEvent(std::string_view callId) const {
    TELEPO_EVENT("ProcessHoldActiveCallEvent", "Active Call Held", SendHoldCallEvent(std::string(callId)));
}
void CTelepoImpl::ProcessResumeHeldCallEvent(std::string_view callId) const {
    TELEPO_EVENT("ProcessResumeHeldCallEvent", "Held Call Resumed", SendActiveCallEvent(std::string(callId)));
}
void CTelepoImpl::RequestLoginEvent() {
    TELEPO_EVENT("RequestLoginEvent", "Sending login event", SendLoginEvent());
}
void CTelepoImpl::RequestLogoutEvent() {
    TELEPO_EVENT("RequestLogoutEvent", "Sending logout event", SendLogoutEvent());
}

#undef TELEPO_EVENT

void CTelepoImpl::SetLastOutgoingCallId(std::string_view remotePartyId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strLastOutgoingCallId = remotePartyId;
}

std::string CTelepoImpl::GetLastOutgoingCallId() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strLastOutgoingCallId;
}

} // namespace kolt_sdk::telepobridge
