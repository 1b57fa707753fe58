/*
 * Receives text messages over one websocket and passes them, with connection changes, to
 * registered listeners. ConnectWebSocket starts a client thread that waits out the first-connect
 * delay, makes a single attempt and then runs the websocketpp loop until the connection ends. The
 * library's handlers copy the listener list and post a task to CKOLTTaskExecutor, so no lock of
 * this class is held while a listener runs. DisconnectWebSocket, which the destructor also calls,
 * ends the wait or the loop, joins the thread and frees the endpoint; after that the client cannot
 * be started again.
 */
#include "sdk/adapters/ucone/broadsoft_websocket_client.h"

#include <algorithm>
#include <iostream>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include "sdk/common/task_executor.h"

namespace kolt_sdk::uconebridge {

using common_utils::CKOLTTaskExecutor;
using Client = websocketpp::client<websocketpp::config::asio_client>;

// Defined here so that the header needs no websocketpp include. The connection handle stays empty
// until the client thread has created a connection, and looking up an empty handle yields no
// connection.
struct CBroadSoftWebSocketClient::Endpoint {
    Client client;
    websocketpp::connection_hdl connection;
};

CBroadSoftWebSocketClient::CBroadSoftWebSocketClient(std::shared_ptr<logmanager::ILogManager> logManager,
                                                     const std::string& baseAddress, const std::string& sessionId,
                                                     std::chrono::milliseconds firstConnectDelay)
    : m_logManager(std::move(logManager)), m_endpoint(std::make_unique<Endpoint>()), m_baseAddress(baseAddress),
      m_sessionId(sessionId), m_firstConnectDelay(firstConnectDelay) {
    Client& client = m_endpoint->client;
    // The library's own log would write the channel address, and with it the session id.
    client.clear_access_channels(websocketpp::log::alevel::all);
    client.clear_error_channels(websocketpp::log::elevel::all);
    // The handlers capture a bare this, so the client thread must be joined before the members go
    // away; the destructor sees to that.
    client.set_open_handler([this](websocketpp::connection_hdl) { OnOpen(); });
    client.set_fail_handler([this](websocketpp::connection_hdl hdl) {
        std::string error;
        websocketpp::lib::error_code ec;
        // The reason is kept by the connection itself; if the handle no longer resolves, OnFail
        // gets an empty text.
        if (auto con = m_endpoint->client.get_con_from_hdl(hdl, ec)) error = con->get_ec().message();
        OnFail(error);
    });
    client.set_close_handler([this](websocketpp::connection_hdl) { OnClose(); });
    client.set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr message) {
        Log(logmanager::LOG_TRACE, "OnMessage", "Message Recieved");
        // Only text frames go on to the listeners; a binary frame leaves just the trace line
        // above.
        if (message->get_opcode() == websocketpp::frame::opcode::text) OnMessage(message->get_payload());
    });
    client.init_asio(); // throws to the creator
}

CBroadSoftWebSocketClient::~CBroadSoftWebSocketClient() {
    // Destroying a std::thread that is still joinable ends the process, so the join has to happen
    // here at the latest.
    DisconnectWebSocket();
}

void CBroadSoftWebSocketClient::Log(int level, const char* component, const std::string& text) const {
    if (m_logManager) m_logManager->Log(level, component, __LINE__, text);
}

void CBroadSoftWebSocketClient::AddBroadSoftMessageListener(const std::weak_ptr<IBroadSoftWSClientListener>& listener) {
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    auto target = listener.lock();
    // Listeners are compared by object, so adding one twice still gives it each event once. An
    // expired pointer is never added.
    const bool known =
        std::any_of(m_listeners.begin(), m_listeners.end(), [&](const auto& entry) { return entry.lock() == target; });
    if (target && !known) m_listeners.push_back(listener);
}

void CBroadSoftWebSocketClient::RemoveBroadSoftMessageListener(const IBroadSoftWSClientListener* listener) {
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    // Tasks queued before the removal carry their own copy of the list, so a listener that is
    // still alive can hear from them afterwards.
    m_listeners.erase(std::remove_if(m_listeners.begin(), m_listeners.end(),
                                     [&](const auto& entry) { return entry.lock().get() == listener; }),
                      m_listeners.end());
}

CBroadSoftWebSocketClient::Listeners CBroadSoftWebSocketClient::Snapshot() const {
    // The copy is taken when the event happens, not when it is delivered: a listener added in
    // between does not get that event.
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    return m_listeners;
}

void CBroadSoftWebSocketClient::ConnectWebSocket() {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // A thread that has finished but is not joined still counts as joinable, so a failed attempt
    // is not repeated by calling this again.
    if (m_thread.joinable() || m_stopping) return;
    m_thread = std::thread([this] { BroadSoftClientThreadProc(); });
}

void CBroadSoftWebSocketClient::BroadSoftClientThreadProc() {
    {
        // Apart from the wait, which releases it, the lock is held until connect has been issued.
        // A stop request therefore comes either before the attempt, which is then skipped, or
        // after it, when the stored handle already leads to the connection.
        std::unique_lock<std::mutex> lock(m_stateMutex);
        if (!m_endpoint) return;
        // A disconnect during the delay wakes the thread, which then never connects.
        m_wake.wait_for(lock, m_firstConnectDelay, [this] { return m_stopping; });
        if (m_stopping) return;

        const std::string address = m_baseAddress + "/channel?session_id=" + m_sessionId;
        websocketpp::lib::error_code ec;
        Client::connection_ptr con = m_endpoint->client.get_connection(address, ec);
        if (ec) {
            Log(logmanager::LOG_DEBUG, __func__, "> Connect initialization error: " + ec.message());
            // A channel that never came is over too: the connection must not wait for it for ever.
            OnFail(ec.message());
            return;
        }
        Log(logmanager::LOG_DEBUG, __func__, "Connect Successful ");
        // In milliseconds, and set before connect: a handshake still unfinished after 10 seconds
        // ends in the fail handler.
        con->set_open_handshake_timeout(10000);
        m_endpoint->connection = con->get_handle();
        m_endpoint->client.connect(con);
    }
    // Until the connection has failed or closed.
    m_endpoint->client.run();
}

void CBroadSoftWebSocketClient::DisconnectWebSocket() {
    // A second caller waits here until the first has joined the thread, then finds no endpoint and
    // returns. Do not call this on the client thread, which cannot join itself.
    std::lock_guard<std::mutex> disconnect(m_disconnectMutex);
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (!m_endpoint) return;
        m_stopping = true;
        // The close runs on the client thread, which owns the connection; once its loop has ended the
        // posted work never runs and the join returns at once.
        Client* client = &m_endpoint->client;
        // Client pointer and handle are copied so that the posted work touches no member and needs
        // no lock.
        websocketpp::connection_hdl hdl = m_endpoint->connection;
        client->get_io_service().post([client, hdl] {
            websocketpp::lib::error_code ec;
            Client::connection_ptr con = client->get_con_from_hdl(hdl, ec);
            // An open connection gets a closing handshake, and the loop runs on until that is
            // over, so the join waits for it. In any other state the loop is stopped outright.
            if (con && con->get_state() == websocketpp::session::state::open) {
                con->close(websocketpp::close::status::blank, "Shutting down", ec);
                if (ec) std::cout << ec.message() << std::endl;
            } else {
                // Not yet open (or already closing): nothing to say goodbye on.
                client->stop();
            }
        });
    }
    m_wake.notify_all();
    // Joined without the state lock, since a thread woken from the delay must take that lock again
    // before it can leave.
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_endpoint.reset();
}

void CBroadSoftWebSocketClient::OnOpen() {
    auto log = m_logManager;
    // The task owns its log pointer and listener list and captures no this, so it may run after
    // the client is gone.
    CKOLTTaskExecutor::AddTask([log, listeners = Snapshot()] {
        if (log) log->Log(logmanager::LOG_DEBUG, "OnOpen", __LINE__, "socket connected from Broadsoft");
        for (const auto& entry : listeners)
            if (auto listener = entry.lock()) listener->OnConnectionChanged(true);
    });
}

void CBroadSoftWebSocketClient::OnFail(const std::string& error) {
    auto log = m_logManager;
    // Also reached straight from the thread procedure, with the state lock held, when the address
    // is rejected; Snapshot takes only the listener lock.
    CKOLTTaskExecutor::AddTask([log, error, listeners = Snapshot()] {
        if (log) {
            log->Log(logmanager::LOG_DEBUG, "OnFail", __LINE__, "socket failed to connect with Broadsoft");
            log->Log(logmanager::LOG_DEBUG, "OnFail", __LINE__, "Broad Soft Web socket connection failed : " + error);
        }
        for (const auto& entry : listeners)
            if (auto listener = entry.lock()) listener->OnConnectionChanged(false);
    });
}

void CBroadSoftWebSocketClient::OnClose() {
    auto log = m_logManager;
    // Follows a connection that had opened; one that never opened is reported by OnFail.
    CKOLTTaskExecutor::AddTask([log, listeners = Snapshot()] {
        if (log) log->Log(logmanager::LOG_DEBUG, "OnClose", __LINE__, "socket connected closed from Broadsoft");
        for (const auto& entry : listeners)
            if (auto listener = entry.lock()) listener->OnConnectionChanged(false);
    });
}

void CBroadSoftWebSocketClient::OnMessage(const std::string& payload) {
    auto log = m_logManager;
    // The payload is copied because the message buffer belongs to the library and may be gone when
    // the task runs.
    CKOLTTaskExecutor::AddTask([log, payload, listeners = Snapshot()] {
        if (log) log->Log(logmanager::LOG_TRACE, "OnMessage", __LINE__, "Payload : " + payload);
        for (const auto& entry : listeners)
            if (auto listener = entry.lock()) listener->OnMessageReceived(payload);
    });
}

} // namespace kolt_sdk::uconebridge
