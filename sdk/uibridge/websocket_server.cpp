#include "sdk/uibridge/websocket_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "platform/peerowner/peer_owner.h"

namespace kolt_sdk::uibridge {

using logmanager::LOG_DEBUG;
using logmanager::LOG_ERROR;
using logmanager::LOG_TRACE;
using logmanager::LOG_WARNING;
namespace asio = websocketpp::lib::asio;

UiAccessPolicy UiAccessPolicy::Default() {
    UiAccessPolicy policy;
    policy.allowedUsers.insert(::geteuid());
    return policy;
}

namespace {

void SetCloseOnExec(int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

} // namespace

int LibraryLogBuffer::overflow(int c) {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    if (c == '\n') {
        if (m_logManager && !m_line.empty()) m_logManager->Log(LOG_WARNING, "websocketpp", 0, m_line);
        m_line.clear();
    } else {
        m_line.push_back(static_cast<char>(c));
    }
    return c;
}

std::streamsize LibraryLogBuffer::xsputn(const char* text, std::streamsize count) {
    for (std::streamsize i = 0; i < count; ++i) overflow(static_cast<unsigned char>(text[i]));
    return count;
}

CWebSocketServer::CWebSocketServer(std::string bindAddress, uint16_t port, bool secure,
                                   std::shared_ptr<logmanager::ILogManager> logManager)
    : m_logManager(std::move(logManager)), m_libraryLogBuffer(m_logManager), m_libraryLog(&m_libraryLogBuffer),
      m_bindAddress(std::move(bindAddress)), m_port(port), m_secure(secure), m_policy(UiAccessPolicy::Default()) {
    Log(LOG_DEBUG, "CWebSocketServer", __LINE__,
        "Creating Websocket server " + m_bindAddress + " with port number " + std::to_string(m_port));
}

CWebSocketServer::~CWebSocketServer() {
    StopListening();
}

void CWebSocketServer::Log(int level, const char* component, int line, const std::string& text) const {
    if (m_logManager) m_logManager->Log(level, component, line, text);
}

template <class Call>
void CWebSocketServer::Guarded(const char* event, Call&& call) {
    try {
        call();
    } catch (const std::exception& e) {
        Log(LOG_ERROR, event, __LINE__, std::string("Exception in callback: ") + e.what());
    } catch (...) {
        Log(LOG_ERROR, event, __LINE__, "Unknown exception in callback");
    }
}

void CWebSocketServer::InitServices() {
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address(m_bindAddress), m_port);
    auto server = std::make_shared<WssServer>();
    // The library's per-frame access lines would go to standard output; its error lines stay.
    server->clear_access_channels(websocketpp::log::alevel::all);
    server->get_elog().set_ostream(&m_libraryLog);
    server->init_asio();
    server->set_open_handler([this](ConnectionHandle handle) { OnOpen(handle); });
    server->set_close_handler([this](ConnectionHandle handle) { OnClose(handle); });
    server->set_message_handler(
        [this](ConnectionHandle handle, WssMessagePtr message) { OnWSSMessage(handle, message); });
    server->set_tls_init_handler([this](ConnectionHandle handle) { return OnTLSInit(handle); });
    server->set_fail_handler([this](ConnectionHandle handle) { OnFail(handle); });
    server->set_http_handler([this](ConnectionHandle handle) { OnHTTPS(handle); });
    server->set_tcp_pre_init_handler([this](ConnectionHandle handle) { CheckPeer(handle); });
    server->set_validate_handler([this](ConnectionHandle handle) { return ValidateOrigin(handle); });
    // asio opens its sockets without close-on-exec; a started program must not keep the port.
    server->set_tcp_pre_bind_handler([](std::shared_ptr<asio::ip::tcp::acceptor> acceptor) {
        SetCloseOnExec(acceptor->native_handle());
        return websocketpp::lib::error_code();
    });
    server->set_reuse_addr(true);
    {
        std::lock_guard<std::mutex> lock(m_serverMutex);
        m_server = server;
    }
    server->listen(endpoint);
}

bool CWebSocketServer::StartListening(std::string& error) {
    std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
    if (GetServerObject()) return true;
    // Without a server object an accept thread has ended by itself or is about to. It is joined before
    // the new server binds: it holds its own server, and so the port, until it returns.
    if (m_acceptThread.joinable()) m_acceptThread.join();
    try {
        InitServices();
        {
            std::lock_guard<std::mutex> lock(m_threadMutex);
            m_threadRunning = true;
        }
        m_acceptThread = std::thread(&CWebSocketServer::ConnectionAcceptThread, this, GetServerObject());
        return true;
    } catch (const websocketpp::exception& e) {
        error = e.what();
        Log(LOG_ERROR, __func__, __LINE__, "websocket Exception: " + error);
    } catch (const std::exception& e) {
        error = e.what();
        Log(LOG_ERROR, __func__, __LINE__, "System Exception: " + error);
    }
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        m_threadRunning = false;
    }
    // A server that does not listen is dropped, so that a later call tries again.
    ReleaseServer();
    return false;
}

void CWebSocketServer::ConnectionAcceptThread(std::shared_ptr<WssServer> server) {
    auto finish = [this] {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        m_threadRunning = false;
        m_threadEnded.notify_all();
    };
    if (!server) {
        finish();
        return;
    }
    try {
        server->start_accept();
    } catch (const std::exception& e) {
        Log(LOG_ERROR, __func__, __LINE__, std::string("Exception in acception connection: ") + e.what());
        ReleaseServer();
        finish();
        return;
    }
    for (;;) {
        try {
            server->run();
            break;
        } catch (const std::exception& e) {
            // Callbacks are guarded; whatever still leaves the loop ends only the handler that threw, and
            // the loop goes on serving the other connections.
            Log(LOG_ERROR, __func__, __LINE__, std::string("Exception in acception connection: ") + e.what());
        } catch (...) {
            Log(LOG_ERROR, __func__, __LINE__, "Exception in acception connection: unknown");
        }
        if (server->stopped()) break;
    }
    finish();
}

void CWebSocketServer::StopListening() {
    std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
    if (!m_acceptThread.joinable()) {
        ReleaseServer();
        return;
    }
    if (m_acceptThread.get_id() == std::this_thread::get_id()) {
        // From a callback the loop cannot wait for itself: stop it and let the destructor join.
        if (auto server = GetServerObject()) server->stop();
        return;
    }
    if (auto server = GetServerObject()) {
        asio::post(server->get_io_service(), [this, server] {
            try {
                websocketpp::lib::error_code ignored;
                server->stop_listening(ignored);
                // A copy: a close may end a connection at once and take it out of the set.
                auto open = m_openConnections;
                for (const ConnectionHandle& handle : open) {
                    server->close(handle, websocketpp::close::status::going_away, "", ignored);
                }
            } catch (const std::exception& e) {
                Log(LOG_ERROR, "StopListening", __LINE__, std::string("Exception in stopping listener: ") + e.what());
            }
        });
        std::unique_lock<std::mutex> lock(m_threadMutex);
        bool ended =
            m_threadEnded.wait_for(lock, std::chrono::milliseconds(kStopGraceMs), [this] { return !m_threadRunning; });
        lock.unlock();
        // Clients that do not finish their close handshake, and handshakes under way, keep the loop busy.
        if (!ended) server->stop();
    }
    m_acceptThread.join();
    m_openConnections.clear();
    ReleaseServer();
}

void CWebSocketServer::ReleaseServer() {
    std::shared_ptr<WssServer> released;
    {
        std::lock_guard<std::mutex> lock(m_serverMutex);
        released.swap(m_server);
    }
    // released goes here, outside the lock; users holding a copy keep the object alive.
}

void CWebSocketServer::Reset() {
    if (auto server = GetServerObject()) server->reset();
}

void CWebSocketServer::OnHTTPS(ConnectionHandle handle) {
    if (m_onHTTP) Guarded(__func__, [&] { m_onHTTP(handle); });
}

void CWebSocketServer::OnOpen(ConnectionHandle handle) {
    m_openConnections.insert(handle);
    if (m_onOpen) Guarded(__func__, [&] { m_onOpen(handle); });
}

void CWebSocketServer::OnClose(ConnectionHandle handle) {
    m_openConnections.erase(handle);
    if (m_onClose) Guarded(__func__, [&] { m_onClose(handle); });
}

void CWebSocketServer::OnWSSMessage(ConnectionHandle handle, WssMessagePtr message) {
    if (m_onMessage) Guarded(__func__, [&] { m_onMessage(handle, message); });
}

void CWebSocketServer::OnFail(ConnectionHandle handle) {
    m_openConnections.erase(handle);
    if (m_onFail) Guarded(__func__, [&] { m_onFail(handle); });
}

TlsContextPtr CWebSocketServer::OnTLSInit(ConnectionHandle handle) {
    if (!m_onTLSInit) return nullptr;
    TlsContextPtr context;
    Guarded(__func__, [&] { context = m_onTLSInit(handle); });
    if (context) return context;
    // Without a context the library would stop accepting altogether; a bare one fails only this
    // connection's handshake.
    try {
        return std::make_shared<TlsContext>(TlsContext::tlsv12_server);
    } catch (const std::exception& e) {
        Log(LOG_ERROR, __func__, __LINE__, std::string("TLS context exception: ") + e.what());
        return nullptr;
    }
}

void CWebSocketServer::CheckPeer(ConnectionHandle handle) {
    auto server = GetServerObject();
    if (!server) return;
    Guarded(__func__, [&] {
        auto connection = server->get_con_from_hdl(handle);
        auto& socket = connection->get_socket().lowest_layer();
        SetCloseOnExec(socket.native_handle());
        std::error_code error;
        std::optional<uid_t> owner = peerowner::FindPeerSocketOwner(socket.native_handle());
        bool allowed = false;
        if (owner) {
            std::lock_guard<std::mutex> lock(m_policyMutex);
            allowed = m_policy.allowedUsers.count(*owner) != 0;
        }
        if (allowed) return;
        Log(LOG_WARNING, "CheckPeer", __LINE__,
            "Refused peer of user " + (owner ? std::to_string(*owner) : std::string("unknown")));
        // The TLS handshake then fails on the closed socket and the connection ends through OnFail.
        socket.close(error);
    });
}

bool CWebSocketServer::ValidateOrigin(ConnectionHandle handle) {
    auto server = GetServerObject();
    if (!server) return false;
    bool allowed = false;
    Guarded(__func__, [&] {
        auto connection = server->get_con_from_hdl(handle);
        const std::string& origin = connection->get_request_header("Origin");
        if (origin.empty()) {
            allowed = true;
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_policyMutex);
            allowed = m_policy.allowedOrigins.count(origin) != 0;
        }
        if (!allowed) {
            Log(LOG_WARNING, "ValidateOrigin", __LINE__, "Refused origin " + origin);
            connection->set_status(websocketpp::http::status_code::forbidden);
        }
    });
    return allowed;
}

bool CWebSocketServer::DoesConnectionHandleExist(ConnectionHandle handle) {
    auto server = GetServerObject();
    if (!server) return false;
    try {
        auto connection = server->get_con_from_hdl(handle);
        return connection->get_state() != websocketpp::session::state::closed;
    } catch (const websocketpp::exception& e) {
        Log(LOG_ERROR, __func__, __LINE__, std::string("Exception in checking connection: ") + e.what());
    }
    return false;
}

void CWebSocketServer::Send(ConnectionHandle handle, const std::string& text) {
    auto server = GetServerObject();
    if (!server) return;
    try {
        server->send(handle, text, websocketpp::frame::opcode::text);
        Log(LOG_TRACE, __func__, __LINE__, "Send: " + text);
    } catch (const std::exception& e) {
        Log(LOG_ERROR, __func__, __LINE__, std::string("Exception in sending data: ") + e.what());
    }
}

void CWebSocketServer::CloseConnection(ConnectionHandle handle) {
    auto server = GetServerObject();
    if (!server) return;
    try {
        server->close(handle, websocketpp::close::status::normal, "");
    } catch (const std::exception& e) {
        Log(LOG_ERROR, __func__, __LINE__, std::string("Exception in closing connection: ") + e.what());
    }
}

void CWebSocketServer::SetOnOpen(ConnectionCallback callback) {
    m_onOpen = std::move(callback);
}
void CWebSocketServer::SetOnClose(ConnectionCallback callback) {
    m_onClose = std::move(callback);
}
void CWebSocketServer::SetOnFail(ConnectionCallback callback) {
    m_onFail = std::move(callback);
}
void CWebSocketServer::SetOnWSSMessage(MessageCallback callback) {
    m_onMessage = std::move(callback);
}
void CWebSocketServer::SetOnHTTPS(ConnectionCallback callback) {
    m_onHTTP = std::move(callback);
}
void CWebSocketServer::SetOnTLSInit(TlsInitCallback callback) {
    m_onTLSInit = std::move(callback);
}

std::shared_ptr<WssServer> CWebSocketServer::GetServerObject() {
    std::lock_guard<std::mutex> lock(m_serverMutex);
    return m_server;
}

void CWebSocketServer::SetAccessPolicy(const UiAccessPolicy& policy) {
    std::lock_guard<std::mutex> lock(m_policyMutex);
    m_policy = policy;
}

} // namespace kolt_sdk::uibridge
