// The manager's side of websocket connections: open, close, message and fail handling, the connection
// registries, and closing every connection when the listener stops.

#include <Poco/JSON/Object.h>

#include <exception>
#include <iostream>
#include <sstream>
#include <type_traits>

#include "sdk/browsercalllistener/wbcc_manager_impl.h"
#include "sdk/browsercalllistener/ws_send_limit.h"
#include "sdk/common/notification.h"
#include "sdk/common/task_executor.h"

namespace BrowserCallListener {

using kolt_sdk::common_utils::CKOLTTaskExecutor;
using kolt_sdk::common_utils::Notification;
using kolt_sdk::logmanager::LOG_DEBUG;
using kolt_sdk::logmanager::LOG_WARNING;

namespace {

// Largest message a softphone may send; its messages are small JSON objects.
constexpr size_t kMaxMessageBytes = 1 << 20;
constexpr websocketpp::close::status::value kNormalClosure = websocketpp::close::status::normal;

std::string Compact(const Poco::JSON::Object& object) {
    std::ostringstream text;
    object.stringify(text, 0, -1);
    return text.str();
}

} // namespace

template <class Cfg>
void WBCCManagerImpl::BindConnectionHandlers(const std::shared_ptr<websocketpp::server<Cfg>>& server) {
    using Server = websocketpp::server<Cfg>;
    // Handlers hold the server weakly, and nothing thrown in them may reach the io loop, which would end
    // it for good.
    std::weak_ptr<Server> weak = server;
    auto guarded = [this](const char* component, auto&& body) {
        try {
            body();
        } catch (const std::exception& e) {
            Log(LOG_WARNING, component, __LINE__, std::string("Exception in callback: ") + e.what());
        }
    };
    server->set_open_handler([this, weak, guarded](websocketpp::connection_hdl handle) {
        if (auto held = weak.lock()) guarded("_OnOpen", [&] { _OnOpen<Cfg>(held, handle); });
    });
    server->set_close_handler([this, weak, guarded](websocketpp::connection_hdl handle) {
        if (auto held = weak.lock()) guarded("_OnClose", [&] { _OnClose<Cfg>(held, handle); });
    });
    server->set_fail_handler([this, weak, guarded](websocketpp::connection_hdl handle) {
        if (auto held = weak.lock()) guarded("_OnFail", [&] { _OnFail<Cfg>(held, handle); });
    });
    server->set_message_handler(
        [this, weak, guarded](websocketpp::connection_hdl handle, typename Server::message_ptr message) {
            if (auto held = weak.lock()) guarded("_OnWSMessage", [&] { _OnWSMessage<Cfg>(held, handle, message); });
        });
    server->set_max_message_size(kMaxMessageBytes);
}

template void WBCCManagerImpl::BindConnectionHandlers<PlainWSConfig>(const std::shared_ptr<WSServer>&);
template void WBCCManagerImpl::BindConnectionHandlers<websocketpp::config::asio_tls>(const std::shared_ptr<WSSServer>&);

template <class Cfg>
WBCCManagerImpl::WSRegistry<Cfg>& WBCCManagerImpl::RegistryOf() {
    if constexpr (std::is_same_v<Cfg, PlainWSConfig>) {
        return m_mapWSConnections;
    } else {
        return m_mapWSSConnections;
    }
}

void WBCCManagerImpl::AddConnectionTask(std::function<void()> body) {
    CKOLTTaskExecutor::AddTask([guard = m_pTaskGuard, body = std::move(body)] {
        std::lock_guard<std::mutex> lock(guard->mutex);
        if (guard->alive) body();
    });
}

void WBCCManagerImpl::EndConnectionTasks() {
    {
        // Waits for a running task to finish; later ones find the manager gone.
        std::lock_guard<std::mutex> lock(m_pTaskGuard->mutex);
        m_pTaskGuard->alive = false;
    }
    WSRegistry<PlainWSConfig> plain;
    WSRegistry<websocketpp::config::asio_tls> secure;
    {
        std::lock_guard<std::mutex> lock(m_registryMutex);
        plain.swap(m_mapWSConnections);
        secure.swap(m_mapWSSConnections);
    }
}

// ---- open ----

template <class Cfg>
void WBCCManagerImpl::_OnOpen(std::shared_ptr<websocketpp::server<Cfg>> server, websocketpp::connection_hdl handle) {
    // Web softphones connect from their own sites, so any origin is served; it is logged.
    websocketpp::lib::error_code error;
    auto connection = server->get_con_from_hdl(handle, error);
    if (!error) Log(LOG_DEBUG, "_OnOpen", __LINE__, "Connection from origin " + connection->get_origin());

    auto notification = std::make_shared<Notification>();
    CKOLTTaskExecutor::AddTask([this, guard = m_pTaskGuard, server, handle, notification] {
        {
            std::lock_guard<std::mutex> lock(guard->mutex);
            try {
                if (guard->alive) HandleOnOpened<Cfg>(server, handle);
            } catch (const std::exception& e) {
                Log(LOG_WARNING, "_OnOpenExec", __LINE__, std::string("Exception in open handling: ") + e.what());
            }
        }
        notification->Notify();
    });
    notification->WaitForNotification(static_cast<int>(m_openWaitTimeoutMs));
}

template <class Cfg>
void WBCCManagerImpl::HandleOnOpened(std::shared_ptr<websocketpp::server<Cfg>> server,
                                     websocketpp::connection_hdl handle) {
    _HandleWebSockConnOpen<Cfg>(server, handle, RegistryOf<Cfg>());
}

template <class Cfg>
void WBCCManagerImpl::_HandleWebSockConnOpen(std::shared_ptr<websocketpp::server<Cfg>> server,
                                             websocketpp::connection_hdl handle, WSRegistry<Cfg>& registry) {
    // One count per server kind, never reset: names are not reused.
    static std::atomic<int> iCount{1};
    websocketpp::lib::error_code error;
    auto connection = server->get_con_from_hdl(handle, error);
    if (error) return;
    {
        std::lock_guard<std::mutex> lock(m_registryMutex);
        if (registry.count(connection)) {
            std::cout << "Item Already present in web socket soft phone list" << std::endl;
            return;
        }
    }
    const std::string name = "WSS SoftPhone " + std::to_string(iCount.load());
    WSHandlerPtr<Cfg> handler = m_pFactory ? m_pFactory->GetWebSocketSFHandler(true, server, handle, name) : nullptr;
    {
        std::lock_guard<std::mutex> lock(m_registryMutex);
        registry[connection] = handler;
    }
    _SendSocketConnectionNotification(connection, true);
    ++iCount;
}

template <class Connection>
bool WBCCManagerImpl::_SendSocketConnectionNotification(const Connection& connection, bool connected) {
    Poco::JSON::Object object(0);
    object.set("Event", "SocketConnected");
    object.set("EventType", "Notification");
    object.set("ReturnCode", connected ? 0 : 1);
    std::lock_guard<std::mutex> lock(WsSendLimit::Lock());
    return !connection->send(Compact(object), websocketpp::frame::opcode::text);
}

// ---- messages ----

template <class Cfg>
void WBCCManagerImpl::_OnWSMessage(std::shared_ptr<websocketpp::server<Cfg>> server, websocketpp::connection_hdl handle,
                                   typename websocketpp::server<Cfg>::message_ptr message) {
    // The handler is looked up for each message and held while it runs: the close task may drop it
    // meanwhile, and a connection whose open task has not run yet still has none.
    WSHandlerPtr<Cfg> handler;
    websocketpp::lib::error_code error;
    auto connection = server->get_con_from_hdl(handle, error);
    if (!error) {
        const size_t queued = WsSendLimit::Queued(*connection);
        if (queued > WsSendLimit::kMaxQueuedBytes) {
            // Closing: the library hands on no more of its messages, and ends the connection when the
            // close handshake, which such a peer never reads, times out.
            Log(LOG_WARNING, "_OnWSMessage", __LINE__,
                "Dropped a websocket softphone that does not read: " + std::to_string(queued) + " bytes unsent");
            websocketpp::lib::error_code ignored;
            connection->close(websocketpp::close::status::policy_violation, "Send queue full", ignored);
            return;
        }
        std::lock_guard<std::mutex> lock(m_registryMutex);
        auto& registry = RegistryOf<Cfg>();
        auto found = registry.find(connection);
        if (found != registry.end()) handler = found->second;
    }
    if (handler) {
        handler->_OnWSMessage(server, handle, message);
        return;
    }
    AddConnectionTask([this, server, handle, message] {
        websocketpp::lib::error_code sendError;
        {
            std::lock_guard<std::mutex> lock(WsSendLimit::Lock());
            server->send(handle, "WBCC Manager : " + message->get_payload(), message->get_opcode(), sendError);
        }
        if (sendError)
            Log(LOG_WARNING, "operator()", __LINE__, "Sending message failed because: " + sendError.message());
    });
}

// ---- close and fail ----

template <class Cfg>
void WBCCManagerImpl::_OnClose(std::shared_ptr<websocketpp::server<Cfg>> server, websocketpp::connection_hdl handle) {
    AddConnectionTask([this, server, handle] {
        try {
            HandleOnClosed<Cfg>(server, handle);
        } catch (const std::exception& e) {
            Log(LOG_WARNING, "operator()", __LINE__, std::string("Exception in close handling: ") + e.what());
        }
    });
}

template <class Cfg>
void WBCCManagerImpl::HandleOnClosed(std::shared_ptr<websocketpp::server<Cfg>> server,
                                     websocketpp::connection_hdl handle) {
    _HandleWebSockConnClose<Cfg>(server, handle, RegistryOf<Cfg>());
}

template <class Cfg>
void WBCCManagerImpl::_HandleWebSockConnClose(std::shared_ptr<websocketpp::server<Cfg>> server,
                                              websocketpp::connection_hdl handle, WSRegistry<Cfg>& registry) {
    websocketpp::lib::error_code error;
    auto connection = server->get_con_from_hdl(handle, error);
    WSHandlerPtr<Cfg> handler;
    bool found = false;
    if (!error) {
        std::lock_guard<std::mutex> lock(m_registryMutex);
        auto entry = registry.find(connection);
        if (entry != registry.end()) {
            found = true;
            handler = entry->second;
            registry.erase(entry);
        }
    }
    if (!found) {
        Log(LOG_DEBUG, "_HandleWebSockConnClose", __LINE__, "Item not present in websocket soft phone list");
        return;
    }
    if (handler) handler->ResetWebSocketHandler();
    if (m_pFactory) m_pFactory->WSConnectionClosed(server, handle);
    // The kept reference goes last: it may be the handler's last one.
}

template <class Cfg>
void WBCCManagerImpl::_OnFail(std::shared_ptr<websocketpp::server<Cfg>> server, websocketpp::connection_hdl handle) {
    AddConnectionTask([this, server, handle] {
        Log(LOG_DEBUG, "operator()", __LINE__, "Soft phone connection through WebSocket Failed.");
        try {
            HandleOnFailed<Cfg>(server, handle);
        } catch (const std::exception& e) {
            Log(LOG_WARNING, "operator()", __LINE__, std::string("Exception in fail handling: ") + e.what());
        }
    });
}

template <class Cfg>
void WBCCManagerImpl::HandleOnFailed(std::shared_ptr<websocketpp::server<Cfg>> server,
                                     websocketpp::connection_hdl handle) {
    websocketpp::lib::error_code error;
    auto connection = server->get_con_from_hdl(handle, error);
    if (error) {
        Log(LOG_WARNING, "HandleOnFailed", __LINE__, "Connection does not exists: " + error.message());
        return;
    }
    // The connection never opened: the send normally fails, and that is expected.
    _SendSocketConnectionNotification(connection, false);
}

// ---- stop ----

void WBCCManagerImpl::CloseRegisteredConnections() {
    const char* tag = "_SendCoreShutDownNotification";
    WSRegistry<PlainWSConfig> plain;
    WSRegistry<websocketpp::config::asio_tls> secure;
    {
        // Copied: close tasks erase entries while the connections are closed.
        std::lock_guard<std::mutex> lock(m_registryMutex);
        plain = m_mapWSConnections;
        secure = m_mapWSSConnections;
    }
    if (plain.empty() && secure.empty()) return;
    std::string reason;
    try {
        Poco::JSON::Object object(0);
        object.set("Event", "ListenerClosed");
        object.set("EventType", "Notification");
        object.set("Reason", "Shutting down core");
        reason = Compact(object);
    } catch (const std::exception& e) {
        Log(LOG_WARNING, tag, __LINE__, std::string("PoCo Json error: ") + e.what());
        return;
    }
    // Each close runs on its connection's io thread: the library changes a connection's state there
    // without its lock, so a close from this thread would race an ending connection. A loop that has
    // already ended has no open connection to close. A connection that is already going away is
    // logged and the others are still closed.
    auto closeAll = [&](auto& registry) {
        for (auto& entry : registry) {
            auto connection = entry.first;
            websocketpp::lib::asio::post(connection->get_raw_socket().get_executor(), [this, connection, reason] {
                websocketpp::lib::error_code error;
                std::lock_guard<std::mutex> lock(WsSendLimit::Lock());
                connection->close(kNormalClosure, reason, error);
                if (error)
                    Log(LOG_WARNING, "_SendCoreShutDownNotification", __LINE__, "Connection error: " + error.message());
            });
        }
    };
    closeAll(plain);
    closeAll(secure);
}

} // namespace BrowserCallListener
