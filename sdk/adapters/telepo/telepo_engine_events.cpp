#include "sdk/adapters/telepo/telepo_engine_events.h"

namespace kolt_sdk::telepobridge {

namespace {
void Write(const std::shared_ptr<logmanager::ILogManager>& logManager, const char* tag, int line,
           const std::string& text) {
    if (logManager) logManager->Log(logmanager::LOG_DEBUG, tag, line, text);
}
} // namespace

// --- CConnectionManager ---

CConnectionManager::CConnectionManager(std::shared_ptr<logmanager::ILogManager> logManager,
                                       ITelepoSoftPhoneEvents& events)
    : m_pLogManager(std::move(logManager)), m_events(events) {}

void CConnectionManager::Log(const char* tag, int line, const std::string& text) const {
    Write(m_pLogManager, tag, line, text);
}

bool CConnectionManager::shouldConnect(uint32_t serviceId, const std::string&) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_serviceId != 0) {
        Log(__func__, __LINE__, "Unable to connect: Service Id is not Zero");
        return false;
    }
    Log(__func__, __LINE__,
        "Received service id: " + std::to_string(serviceId) + ", held service id: " + std::to_string(m_serviceId));
    m_serviceId = serviceId;
    Log(__func__, __LINE__, "Service Id created: " + std::to_string(serviceId));
    return true;
}

void CConnectionManager::onConnected(uint32_t serviceId, std::shared_ptr<mitel::MitelClient> client) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (serviceId != m_serviceId || !client) return;
        m_pClient = client;
    }
    m_events.RequestLoginEvent();
    // Remote calls outside the lock: the command path must not wait for them. A failure here reaches the
    // engine, which reports it through onConnectionError.
    client->subscribeToCallStateEvents(std::make_shared<CCallStateEvents>(m_pLogManager, client, m_events));
    client->subscribeToCallLifecycleEvents(std::make_shared<CCallLifecycleEvents>(m_pLogManager, m_events));
    client->subscribeToEngineEvents(std::make_shared<CEngineEvents>(m_pLogManager, client, m_events));
}

void CConnectionManager::onConnectionError(uint32_t serviceId, const std::string& message) {
    Log(__func__, __LINE__, "Error: " + message + " Service id: " + std::to_string(serviceId));
    bool wasConnected = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (serviceId != m_serviceId) return;
        // The failed service never reports its stop to us: keeping its id would refuse every later one.
        m_serviceId = 0;
        wasConnected = m_pClient != nullptr;
        m_pClient.reset();
    }
    if (wasConnected) m_events.RequestLogoutEvent();
}

void CConnectionManager::onDisconnecting(uint32_t serviceId) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (serviceId != m_serviceId) return;
        m_serviceId = 0;
        m_pClient.reset();
    }
    m_events.RequestLogoutEvent();
}

std::shared_ptr<mitel::MitelClient> CConnectionManager::GetClientHandle() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pClient;
}

bool CConnectionManager::IsServiceIDValid() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_serviceId != 0 && m_pClient;
}

// --- CCallStateEvents ---

CCallStateEvents::CCallStateEvents(std::shared_ptr<logmanager::ILogManager> logManager,
                                   std::shared_ptr<mitel::MitelClient> client, ITelepoSoftPhoneEvents& events)
    : m_pLogManager(std::move(logManager)), m_pClient(std::move(client)), m_events(events) {}

void CCallStateEvents::Log(const char* tag, int line, const std::string& text) const {
    Write(m_pLogManager, tag, line, text);
}

void CCallStateEvents::onRinging(const std::string& callId) {
    Log(__func__, __LINE__, "Start " + callId);
    m_events.ProcessIncomingCallEvent(callId);
    Log(__func__, __LINE__, "End");
}

void CCallStateEvents::onCalling(const std::string& callId) {
    Log(__func__, __LINE__, "Start " + callId);
    std::string remotePartyId;
    auto callService = m_pClient ? m_pClient->getCallService() : nullptr;
    if (callService) callService->getRemotePartyId(remotePartyId, callId);
    if (!remotePartyId.empty()) m_events.SetLastOutgoingCallId(remotePartyId);
    m_events.ProcessOutgoingCallEvent(callId);
    Log(__func__, __LINE__, "End");
}

void CCallStateEvents::onConnected(const std::string& callId) {
    Log(__func__, __LINE__, "Start " + callId);
    m_events.ProcessAcceptCallEvent(callId);
    Log(__func__, __LINE__, "End");
}

void CCallStateEvents::onHolding(const std::string& callId) {
    Log(__func__, __LINE__, "Start " + callId);
    m_events.ProcessHoldActiveCallEvent(callId);
    Log(__func__, __LINE__, "End");
}

void CCallStateEvents::onResuming(const std::string& callId) {
    Log(__func__, __LINE__, "Start " + callId);
    m_events.ProcessResumeHeldCallEvent(callId);
    Log(__func__, __LINE__, "End");
}

void CCallStateEvents::onTerminated(const std::string& callId) {
    Log(__func__, __LINE__, "Start " + callId);
    m_events.ProcessEndCallEvent(callId);
    Log(__func__, __LINE__, "End");
}

void CCallStateEvents::onSystemMicMuteChanged(bool muted) {
    Log(__func__, __LINE__, std::string("Start ") + (muted ? "1" : "0"));
    m_events.ProcessMuteEvent(muted);
    Log(__func__, __LINE__, "End");
}

void CCallStateEvents::onConnecting(const std::string& callId) {
    Log(__func__, __LINE__, callId);
}
void CCallStateEvents::onBusy(const std::string& callId) {
    Log(__func__, __LINE__, callId);
}
void CCallStateEvents::onDeclined(const std::string& callId) {
    Log(__func__, __LINE__, callId);
}
void CCallStateEvents::onFailed(const std::string& callId, mitel::remoting::CallFailure failure, const std::string&) {
    Log(__func__, __LINE__, callId + " " + std::to_string(static_cast<int32_t>(failure)));
}
void CCallStateEvents::onOnHold(const std::string& callId) {
    Log(__func__, __LINE__, callId);
}
void CCallStateEvents::onIdle(const std::string& callId) {
    Log(__func__, __LINE__, callId);
}
void CCallStateEvents::onDisconnecting(const std::string& callId) {
    Log(__func__, __LINE__, callId);
}
void CCallStateEvents::onDisconnected(const std::string& callId) {
    Log(__func__, __LINE__, callId);
}
void CCallStateEvents::onDeclining(const std::string& callId) {
    Log(__func__, __LINE__, callId);
}
void CCallStateEvents::onRemoteHold(const std::string& callId) {
    Log(__func__, __LINE__, callId);
}
void CCallStateEvents::onTransferring(const std::string& callId) {
    Log(__func__, __LINE__, callId);
}
void CCallStateEvents::onBlindTransferring(const std::string& callId) {
    Log(__func__, __LINE__, callId);
}
void CCallStateEvents::onCallStateChanged(const std::string& callId, mitel::remoting::CallState state) {
    Log(__func__, __LINE__, callId + " " + std::to_string(static_cast<int32_t>(state)));
}

// --- CCallLifecycleEvents ---

CCallLifecycleEvents::CCallLifecycleEvents(std::shared_ptr<logmanager::ILogManager> logManager,
                                           ITelepoSoftPhoneEvents& events)
    : m_pLogManager(std::move(logManager)), m_events(events) {}

void CCallLifecycleEvents::onCallCreated(const std::string& callId) {
    Write(m_pLogManager, __func__, __LINE__, "Start " + callId);
    Write(m_pLogManager, __func__, __LINE__, "End");
}

void CCallLifecycleEvents::onCallTerminated(const std::string& callId) {
    Write(m_pLogManager, __func__, __LINE__, "Start " + callId);
    Write(m_pLogManager, __func__, __LINE__, "End");
}

// --- CEngineEvents ---

CEngineEvents::CEngineEvents(std::shared_ptr<logmanager::ILogManager> logManager,
                             std::shared_ptr<mitel::MitelClient> client, ITelepoSoftPhoneEvents& events)
    : m_pLogManager(std::move(logManager)), m_pClient(std::move(client)), m_events(events) {
    if (m_pClient && m_pClient->isSignedIn()) {
        Log("CEngineEvents", __LINE__, "SoftPhone is running already");
        m_events.RequestLoginEvent();
        Log("CEngineEvents", __LINE__, "Sent Softphone login event");
    }
}

void CEngineEvents::Log(const char* tag, int line, const std::string& text) const {
    Write(m_pLogManager, tag, line, text);
}

void CEngineEvents::onSigningIn() {
    Log(__func__, __LINE__, "Start");
}

void CEngineEvents::onSigningInFailed(mitel::remoting::SigningInFailure reason) {
    Log(__func__, __LINE__, "Reason for SignIn Fail " + std::to_string(static_cast<int32_t>(reason)));
}

void CEngineEvents::onSignedIn() {
    Log(__func__, __LINE__, "Sent Softphone login event");
    m_events.RequestLoginEvent();
}

void CEngineEvents::onSigningOut(mitel::remoting::SignoutReason reason) {
    Log(__func__, __LINE__, std::to_string(static_cast<int32_t>(reason)));
}

void CEngineEvents::onSignedOut(mitel::remoting::SignoutReason reason) {
    Log(__func__, __LINE__, "Start " + std::to_string(static_cast<int32_t>(reason)));
    m_events.RequestLogoutEvent();
}

} // namespace kolt_sdk::telepobridge
