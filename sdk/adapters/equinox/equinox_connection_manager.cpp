#include "sdk/adapters/equinox/equinox_connection_manager.h"

#include "sdk/common/task_executor.h"

namespace kolt_sdk::equinoxbridge {

std::shared_ptr<CEquinoxConnectionManager>
CEquinoxConnectionManager::Create(std::shared_ptr<logmanager::ILogManager> logManager, IEquinoxSPEvents& spEvents) {
    auto manager = std::make_shared<CEquinoxConnectionManager>(Passkey{}, std::move(logManager), spEvents);
    manager->m_connection->Start();
    return manager;
}

CEquinoxConnectionManager::CEquinoxConnectionManager(Passkey, std::shared_ptr<logmanager::ILogManager> logManager,
                                                     IEquinoxSPEvents& spEvents)
    : m_logManager(std::move(logManager)), m_spEvents(spEvents) {
    m_jsonHelper.SetLogger(m_logManager);
    m_connection = std::make_shared<CEquinoxConnection>(m_logManager, *this);
}

CEquinoxConnectionManager::~CEquinoxConnectionManager() {
    DestroyConnectionManager();
}

void CEquinoxConnectionManager::Log(const char* component, const std::string& text) const {
    if (m_logManager) m_logManager->Log(logmanager::LOG_DEBUG, component, __LINE__, text);
}

template <class Work>
void CEquinoxConnectionManager::WithEvents(Work work) {
    std::lock_guard<std::mutex> lock(m_eventsMutex);
    if (!m_destroyed) work();
}

void CEquinoxConnectionManager::ConnectionChanged(bool connected) {
    Log(__func__, std::string("Connection changed ") + (connected ? "1" : "0"));
    if (connected) {
        std::string registration;
        m_jsonHelper.GetAvayaRegistrationString(registration);
        m_connection->SendData(registration);
        return;
    }
    // The client ended the stream without its disconnect message: it is gone all the same.
    std::weak_ptr<CEquinoxConnectionManager> weak = weak_from_this();
    common_utils::CKOLTTaskExecutor::AddTask([weak] {
        if (auto self = weak.lock()) self->WithEvents([&] { self->m_spEvents.RequestLogin(false); });
    });
}

void CEquinoxConnectionManager::MessageReceived(const std::string& text) {
    Log(__func__, "Message received " + text);
    EquinoxMessage message;
    if (!m_jsonHelper.GetEquinoxMessage(text, message)) {
        Log(__func__, "This message from Avaya server is not processed");
        return;
    }
    // Weak: a task still queued at teardown must not keep the manager, nor run against it.
    std::weak_ptr<CEquinoxConnectionManager> weak = weak_from_this();
    common_utils::CKOLTTaskExecutor::AddTask([weak, message] {
        if (auto self = weak.lock()) self->HandleMessageType(message);
    });
}

void CEquinoxConnectionManager::HandleMessageType(const EquinoxMessage& message) {
    WithEvents([&] {
        switch (message.messageType) {
        case RegisterResponse:
            Log(__func__, "Received Registration Response");
            m_spEvents.RequestLogin(true);
            break;
        case Disconnect:
            Log(__func__, "Received Disconnect ");
            m_spEvents.RequestLogin(false);
            m_connection->CloseConnection();
            break;
        case Error:
            Log(__func__, "Received Error : " + message.displayMessage);
            break;
        case CallUpdate:
            Log(__func__, "Received Call Events");
            HandleCallEvents(message);
            break;
        default:
            Log(__func__, "Invalid Message Type");
            break;
        }
    });
}

void CEquinoxConnectionManager::HandleCallEvents(const EquinoxMessage& message) {
    Log(__func__, "Handling call events");
    if (message.messageType != CallUpdate) {
        Log(__func__, "Not a valid call events");
        return;
    }
    if (message.isRemote) {
        Log(__func__, "ignore event when remote is set");
        return;
    }
    const std::string id = std::to_string(message.callId);
    switch (message.callState) {
    case Alerting:
        m_spEvents.ProcessIncomingCall(id);
        break;
    case Initiating:
    case RemoteAlerting: {
        {
            std::lock_guard<std::mutex> lock(m_idsMutex);
            m_lastDialledNumber = message.remotePartyNumber;
        }
        m_spEvents.ProcessOutgoingCall(id);
        break;
    }
    case Established: {
        {
            std::lock_guard<std::mutex> lock(m_idsMutex);
            m_activeCallId = id;
        }
        m_spEvents.ProcessActiveCall(id);
        m_spEvents.ProcessMuteCall(message.isMuted);
        break;
    }
    case Held:
        m_spEvents.ProcessHoldCall(id);
        break;
    case Failed:
        m_spEvents.ProcessMuteCall(message.isMuted);
        break;
    case Ended:
    case Ignored:
        m_spEvents.ProcessEndCall(id, message.isMuted);
        break;
    default:
        break;
    }
    Log(__func__, "End - Handle call events");
}

void CEquinoxConnectionManager::DestroyConnectionManager() const {
    {
        std::lock_guard<std::mutex> lock(m_eventsMutex);
        if (m_destroyed) return;
        m_destroyed = true;
    }
    Log(__func__, "Destroying Equinox Connection");
    if (m_connection) m_connection->DestroyEquinoxConnection();
}

void CEquinoxConnectionManager::RequestAcceptCall(const std::string_view& callId) {
    std::string request;
    m_jsonHelper.GetJsonStringToAcceptCall(std::string(callId), request);
    m_connection->SendData(request);
}

void CEquinoxConnectionManager::RequestEndCall(const std::string_view& callId) {
    std::string request;
    m_jsonHelper.GetJsonStringToEndCall(std::string(callId), request);
    m_connection->SendData(request);
}

void CEquinoxConnectionManager::RequestHoldCall(const std::string_view& callId) {
    std::string request;
    m_jsonHelper.GetJsonStringToHoldCall(std::string(callId), true, request);
    m_connection->SendData(request);
}

void CEquinoxConnectionManager::RequestResumeCall(const std::string_view& callId) {
    std::string request;
    m_jsonHelper.GetJsonStringToHoldCall(std::string(callId), false, request);
    m_connection->SendData(request);
}

void CEquinoxConnectionManager::RequestRejectCall(const std::string_view& callId) {
    std::string request;
    m_jsonHelper.GetJsonStringToRejectCall(std::string(callId), request);
    m_connection->SendData(request);
}

void CEquinoxConnectionManager::RequestRedialLastUser(const std::string_view&) {
    std::string number;
    {
        std::lock_guard<std::mutex> lock(m_idsMutex);
        number = m_lastDialledNumber;
    }
    std::string request;
    m_jsonHelper.GetJsonStringToRedial(number, request);
    m_connection->SendData(request);
}

void CEquinoxConnectionManager::RequestMute(bool muted) {
    std::string callId;
    {
        std::lock_guard<std::mutex> lock(m_idsMutex);
        callId = m_activeCallId;
    }
    std::string request;
    m_jsonHelper.GetJsonStringToMute(callId, muted, request);
    m_connection->SendData(request);
}

} // namespace kolt_sdk::equinoxbridge
