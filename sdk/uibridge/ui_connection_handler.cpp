#include "sdk/uibridge/ui_connection_handler.h"

#include <sys/stat.h>

#include <Poco/JSON/Object.h>

#include <atomic>
#include <sstream>

#include "sdk/common/common_utilities.h"
#include "sdk/common/task_executor.h"
#include "sdk/common/local_certificate.h"
#include "sdk/uibridge/ui_bridge_factory.h"
#include "sdk/uibridge/uibridge_defs.h"

namespace kolt_sdk::uibridge {

using common_utils::CCommonUtilities;
using common_utils::CKOLTTaskExecutor;
using common_utils::EnsureLocalCertificate;
using common_utils::Notification;
using logmanager::LOG_DEBUG;
using logmanager::LOG_ERROR;
using logmanager::LOG_TRACE;
using logmanager::LOG_WARNING;
using namespace UiBridge;

namespace {

// The number the next registered client gets in its name, over the life of the process.
std::atomic<int32_t> iCount{1};

const std::string CLIENT_NAME_PREFIX = "WV Client ";

} // namespace

std::shared_ptr<CUIConnectionHandler>
CUIConnectionHandler::Create(std::shared_ptr<logmanager::ILogManager> logManager) {
    auto handler = std::make_shared<CUIConnectionHandler>(std::move(logManager));
    handler->RegisterWithServer();
    return handler;
}

CUIConnectionHandler::CUIConnectionHandler(std::shared_ptr<logmanager::ILogManager> logManager)
    : m_logManager(std::move(logManager)) {
    if (auto factory = CUiBridgeFactory::GetUiBridgeFactoryInstance())
        m_webSocketServer = factory->GetWebSocketInstance();
    GetCertificateFile();
}

void CUIConnectionHandler::RegisterWithServer() {
    if (!m_webSocketServer) return;
    // Weak references: the server's thread may deliver an event while this handler is going away.
    std::weak_ptr<CUIConnectionHandler> weak = weak_from_this();
    m_webSocketServer->SetOnOpen([weak](ConnectionHandle handle) {
        if (auto self = weak.lock()) self->OnOpen(handle);
    });
    m_webSocketServer->SetOnClose([weak](ConnectionHandle handle) {
        if (auto self = weak.lock()) self->OnClose(handle);
    });
    m_webSocketServer->SetOnFail([weak](ConnectionHandle handle) {
        if (auto self = weak.lock()) self->OnFail(handle);
    });
    m_webSocketServer->SetOnTLSInit([weak](ConnectionHandle handle) -> TlsContextPtr {
        auto self = weak.lock();
        return self ? self->OnTLSInit(handle) : nullptr;
    });
    m_webSocketServer->SetOnWSSMessage([weak](ConnectionHandle handle, WssMessagePtr message) {
        if (auto self = weak.lock()) self->OnMessage(handle, message);
    });
}

void CUIConnectionHandler::Log(int level, const char* component, int line, const std::string& text) const {
    if (m_logManager) m_logManager->Log(level, component, line, text);
}

void CUIConnectionHandler::GetCertificateFile() {
    const std::string folder = CCommonUtilities::getSDKPath() + "cert/";
    // Each install makes its own key pair the first time; none is shipped.
    std::string error;
    if (!EnsureLocalCertificate(folder, error)) Log(LOG_ERROR, __func__, __LINE__, "Certificate not made: " + error);

    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        Log(LOG_ERROR, __func__, __LINE__, "cannot access : " + folder);
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        Log(LOG_ERROR, __func__, __LINE__, "directory  not present  : " + folder);
        return;
    }
    Log(LOG_DEBUG, __func__, __LINE__, "directory present  : " + folder);
    m_certificateFile = folder + "local.crt";
    m_privateKeyFile = folder + "local.key";
}

TlsContextPtr CUIConnectionHandler::OnTLSInit(ConnectionHandle) const {
    auto context = std::make_shared<TlsContext>(TlsContext::tlsv12_server);
    try {
        context->set_options(TlsContext::default_workarounds | TlsContext::no_sslv3);
        context->use_certificate_chain_file(m_certificateFile);
        context->use_private_key_file(m_privateKeyFile, TlsContext::pem);
    } catch (const std::exception& e) {
        Log(LOG_WARNING, __func__, __LINE__, std::string("TLS Init exception: ") + e.what());
    }
    return context;
}

void CUIConnectionHandler::OnOpen(ConnectionHandle handle) {
    auto notification = std::make_shared<Notification>();
    std::weak_ptr<CUIConnectionHandler> weak = weak_from_this();
    CKOLTTaskExecutor::AddTask([weak, handle, notification] {
        auto self = weak.lock();
        if (!self) {
            notification->Notify();
            return;
        }
        self->OnOpenExec(handle, notification);
    });
    notification->WaitForNotification(m_openWaitMs);
}

void CUIConnectionHandler::OnOpenExec(ConnectionHandle handle, const std::shared_ptr<Notification>& notification) {
    if (!m_webSocketServer) return;
    HandleWebSockConnOpen(handle);
    notification->Notify();
}

bool CUIConnectionHandler::HandleWebSockConnOpen(ConnectionHandle handle) {
    if (!m_webSocketServer) return false;
    if (!m_webSocketServer->DoesConnectionHandleExist(handle)) {
        Log(LOG_DEBUG, __func__, __LINE__, "Connection ended before it was registered");
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        m_pendingMessages.erase(handle);
        return false;
    }
    auto factory = CUiBridgeFactory::GetUiBridgeFactoryInstance();
    if (!factory) return false;
    const std::string name = CLIENT_NAME_PREFIX + std::to_string(iCount.load());
    std::shared_ptr<IWssClientHandler> client = factory->CreateUIClientHandlerInstance(handle, name);
    if (!client) return false;
    {
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        m_clientHandlers.push_back(client);
        // Handed over under the lock, so a message arriving now cannot overtake the early ones. Handing
        // over only queues tasks; they run after this one, so the client gets its connection
        // notification first.
        auto pending = m_pendingMessages.find(handle);
        if (pending != m_pendingMessages.end()) {
            for (const WssMessagePtr& message : pending->second) client->OnWSMessage(handle, message);
            m_pendingMessages.erase(pending);
        }
    }
    Log(LOG_DEBUG, __func__, __LINE__, "Registered " + name);
    _SendSocketConnectionNotification(handle, true);
    ++iCount;
    return true;
}

void CUIConnectionHandler::OnMessage(ConnectionHandle handle, WssMessagePtr message) {
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    for (const auto& client : m_clientHandlers) {
        if (SameConnection(client->GetConnectionHandle(), handle)) {
            client->OnWSMessage(handle, message);
            return;
        }
    }
    std::deque<WssMessagePtr>& pending = m_pendingMessages[handle];
    if (pending.size() < kMaxPendingMessages) {
        pending.push_back(message);
    } else {
        Log(LOG_WARNING, __func__, __LINE__, "Message before registration dropped");
    }
}

void CUIConnectionHandler::OnClose(ConnectionHandle handle) {
    {
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        m_pendingMessages.erase(handle);
    }
    std::weak_ptr<CUIConnectionHandler> weak = weak_from_this();
    CKOLTTaskExecutor::AddTask([weak] {
        if (auto self = weak.lock()) self->HandleWebSockConnClose();
    });
}

void CUIConnectionHandler::HandleWebSockConnClose() {
    std::list<std::shared_ptr<IWssClientHandler>> clients;
    {
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        clients = m_clientHandlers;
    }
    // Asked outside the lock: the server's lookups must not wait for the fan-out.
    std::list<std::shared_ptr<IWssClientHandler>> ended;
    for (const auto& client : clients) {
        if (!m_webSocketServer || !m_webSocketServer->DoesConnectionHandleExist(client->GetConnectionHandle()))
            ended.push_back(client);
    }
    {
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        m_clientHandlers.remove_if([&](const std::shared_ptr<IWssClientHandler>& client) {
            for (const auto& gone : ended) {
                if (gone == client) return true;
            }
            return false;
        });
    }
    for (const auto& client : ended) Log(LOG_DEBUG, __func__, __LINE__, "Removed " + client->getClientName());
    Log(LOG_TRACE, __func__, __LINE__, "End");
}

void CUIConnectionHandler::OnFail(ConnectionHandle handle) const {
    Log(LOG_DEBUG, __func__, __LINE__, "Connection failed");
    {
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        m_pendingMessages.erase(handle);
    }
    std::weak_ptr<const CUIConnectionHandler> weak = weak_from_this();
    CKOLTTaskExecutor::AddTask([weak, handle] {
        auto self = weak.lock();
        if (self && self->m_webSocketServer && self->m_webSocketServer->DoesConnectionHandleExist(handle))
            self->_SendSocketConnectionNotification(handle, false);
    });
}

void CUIConnectionHandler::_SendSocketConnectionNotification(ConnectionHandle handle, bool success) const {
    Poco::JSON::Object::Ptr data = new Poco::JSON::Object;
    data->set(SZ_UIEVENT_TYPE, SZ_WV_CLIENT_CONNECTED);
    data->set(SZ_RETURN_CODE, success ? 0 : 1);
    Poco::JSON::Object json;
    json.set(SZ_CMD_VAL, SZ_SDK_EVENT);
    json.set(SZ_DATA_VAL, data);
    json.set(SZ_TIMESTAMP_VAL, CCommonUtilities::getCurrentTimeInEpochFormat());
    json.set(SZ_TYPE_VAL, SZ_TYPE_NOTIFICATION);
    json.set(SZ_VERSION_VAL, SZ_VERSION_VAL_2_0);
    std::ostringstream out;
    json.stringify(out, 0);
    if (m_webSocketServer) m_webSocketServer->Send(handle, out.str());
}

void CUIConnectionHandler::SendWVNotifications(const std::string& text) const {
    std::list<std::shared_ptr<IWssClientHandler>> clients;
    {
        // A whole list, copied; the sends run without the lock.
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        clients = m_clientHandlers;
    }
    if (clients.empty()) {
        Log(LOG_DEBUG, __func__, __LINE__, "No client for the notification");
        return;
    }
    for (const auto& client : clients) {
        ConnectionHandle handle = client->GetConnectionHandle();
        if (!m_webSocketServer || !m_webSocketServer->DoesConnectionHandleExist(handle)) continue;
        if (client->getAgentFlag()) continue;
        std::string error;
        if (_SendWVNotificationsMsg(handle, text, error) != 0)
            Log(LOG_WARNING, __func__, __LINE__, "Sending notification - errorMsg:" + error);
    }
}

int CUIConnectionHandler::_SendWVNotificationsMsg(ConnectionHandle handle, const std::string& text,
                                                  std::string& error) const {
    if (!m_webSocketServer || !m_webSocketServer->DoesConnectionHandleExist(handle)) return 1;
    try {
        m_webSocketServer->Send(handle, text);
        return 0;
    } catch (const std::exception& e) {
        error = std::string("_SendWVNotificationsMsg: Exception in Sending message: ") + e.what();
    }
    return 1;
}

bool CUIConnectionHandler::StartUIServices(std::string& error) {
    if (!m_webSocketServer) return false;
    bool started = m_webSocketServer->StartListening(error);
    if (!started) Log(LOG_ERROR, __func__, __LINE__, "Error in starting service: " + error);
    return started;
}

void CUIConnectionHandler::StopUIServices() {
    if (m_webSocketServer) m_webSocketServer->StopListening();
}

size_t CUIConnectionHandler::GetClientCount() const {
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    return m_clientHandlers.size();
}

} // namespace kolt_sdk::uibridge
