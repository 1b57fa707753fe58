#include "sdk/agent/agent_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Timespan.h>
#include <openssl/ssl.h>

#include <cerrno>

#include "sdk/agent/agent_message.h"
#include "sdk/agent/agent_output.h"
#include "sdk/agent/agent_paths.h"
#include "sdk/agent/agent_state.h"

namespace kolt_agent {

namespace {

constexpr int kReceiveBuffer = 512;
constexpr int kRegisterAttempts = 3;
constexpr int kHeartBeatAttempts = 5;
constexpr int kMaxMisses = 11;
// A frame whose first bytes have come is read whole within this time, or it counts as a miss.
constexpr long kFrameReadSeconds = 5;

// Whether the websocket library's TLS support is set up by a connection attempt and not yet released.
bool g_sslSetUp = false; // under g_linkMutex

// Waiting for a reply longer than two periods is a miss; each heartbeat should bring one within one.
std::chrono::milliseconds ReplyWait() {
    return 2 * Timing().cycle;
}

// How long the connection, the handshakes and each send may take.
Poco::Timespan IoTimeout() {
    return Poco::Timespan(static_cast<long>(Timing().cycle.count() / 1000), (Timing().cycle.count() % 1000) * 1000);
}

bool NotWritableByOthers(const std::string& path, bool folder) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void SetUpOpenSsl() {
    OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    // Otherwise OpenSSL keeps its own search path, where the distribution keeps the module.
    const std::string folder = GetSDKPath();
    if (ProviderFolderUsable(folder)) OSSL_PROVIDER_set_default_search_path(nullptr, folder.c_str());
    if (!g_plegacySslProvider && !OSSL_PROVIDER_available(nullptr, "legacy"))
        g_plegacySslProvider = OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
}

enum class Received { kFrame, kFailed, kClosed };

// One frame of the link. The wait for input holds no lock, so sends and closing go on meanwhile; the
// read of a frame that has begun to arrive holds the link's mutex, so that the TLS connection is never
// used by two threads at once.
Received ReceiveFrame(CLinkConnection& link, std::string& text, int& count) {
    std::unique_lock<std::mutex> lock(g_linkMutex);
    if (link.IsClosed()) return Received::kClosed;
    int buffered = 0;
    try {
        buffered = link.Socket().available();
    } catch (...) {
        buffered = 0;
    }
    if (buffered <= 0) {
        lock.unlock();
        pollfd input{link.Fd(), POLLIN, 0};
        int ready;
        while ((ready = ::poll(&input, 1, static_cast<int>(ReplyWait().count()))) < 0 && errno == EINTR) {
        }
        lock.lock();
        if (link.IsClosed()) return Received::kClosed;
        if (ready <= 0) return Received::kFailed;
    }
    char buffer[kReceiveBuffer];
    int flags = 0;
    try {
        count = link.Socket().receiveFrame(buffer, sizeof(buffer), flags);
    } catch (...) {
        return Received::kFailed;
    }
    text.assign(buffer, count > 0 ? static_cast<size_t>(count) : 0);
    return Received::kFrame;
}

// Whether the message is the one the link's state waits for; moves the state on when it is.
bool Expected(const std::string& message, bool& alive) {
    alive = false;
    if (!g_boWSConnected) {
        if (ParseJSONMessage(message, "EventType") != "MSG_CC_WS_Connected") return false;
        g_boWSConnected = true;
        return true;
    }
    if (!g_boAgentRegister) {
        if (ParseJSONMessage(message, "status") != "registered") return false;
        g_boAgentRegister = true;
        return true;
    }
    alive = ParseJSONMessage(message, "status") == "alive";
    return alive;
}

bool SendAgentMessage(bool registration, int attempts) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const std::string timestamp = GetCurrentTimeInEpochFormat();
        const std::string message = registration ? BuildRegisterMessage(timestamp) : BuildHeartBeatMessage(timestamp);
        std::lock_guard<std::mutex> lock(g_linkMutex);
        if (!g_ptrWebSocket) continue;
        try {
            const int sent = g_ptrWebSocket->Socket().sendFrame(message.data(), static_cast<int>(message.size()),
                                                                Poco::Net::WebSocket::FRAME_TEXT);
            PrintLine("Sent bytes " + std::to_string(sent));
            if (sent > 0) return true;
        } catch (...) {
            // A failed attempt; the next one follows at once.
        }
    }
    return false;
}

} // namespace

CLinkConnection::CLinkConnection(Poco::Net::Context::Ptr context, std::unique_ptr<Poco::Net::WebSocket> socket)
    : m_context(std::move(context)), m_socket(std::move(socket)), m_fd(m_socket->impl()->sockfd()) {}

CLinkConnection::~CLinkConnection() {
    try {
        m_socket->close();
    } catch (...) {
        // Already gone.
    }
}

void CLinkConnection::ShutDown() {
    // The descriptor itself, not the TLS or websocket layer: that would write a close message, and the
    // receive thread may be waiting on it. The descriptor stays open until the connection is destroyed.
    ::shutdown(m_fd, SHUT_RDWR);
    m_closed = true;
}

bool ProviderFolderUsable(const std::string& folder) {
    return !folder.empty() && NotWritableByOthers(folder, true) && NotWritableByOthers(folder + "/legacy.so", false);
}

bool LinkExists() {
    std::lock_guard<std::mutex> lock(g_linkMutex);
    return g_ptrWebSocket != nullptr;
}

bool CreateWebSocketConnection() {
    Pauses().Pause(Timing().connectDelay, [] { return !g_boAlive; });
    std::lock_guard<std::mutex> lock(g_linkMutex);
    if (g_ptrWebSocket || !g_boIsSDKRunning) return false;
    const std::string caFile = CaFilePath();
    PrintLine("Initializing OpenSsl provider.");
    // Without the agent's own CA file there is nothing to trust.
    if (caFile.empty()) return false;
    SetUpOpenSsl();
    if (!g_sslSetUp) {
        Poco::Net::initializeSSL();
        g_sslSetUp = true;
    }
    try {
        Poco::Net::Context::Ptr context =
            new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, "", "", caFile, Poco::Net::Context::VERIFY_RELAXED,
                                   9, false, AGENT_CIPHER_LIST);
        Poco::Net::HTTPSClientSession session(UI_BRIDGE_HOST, UI_BRIDGE_PORT, context);
        session.setTimeout(IoTimeout());
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
        Poco::Net::HTTPResponse response;
        auto socket = std::make_unique<Poco::Net::WebSocket>(session, request, response);
        socket->setReceiveTimeout(Poco::Timespan(kFrameReadSeconds, 0));
        socket->setSendTimeout(IoTimeout());
        g_ptrWebSocket = std::make_shared<CLinkConnection>(context, std::move(socket));
        return true;
    } catch (...) {
        return false;
    }
}

void WebSocketReceiveResponse() {
    std::shared_ptr<CLinkConnection> link;
    {
        std::lock_guard<std::mutex> lock(g_linkMutex);
        link = g_ptrWebSocket;
    }
    if (!link) {
        g_boWSNoResponse = true;
        return;
    }
    int misses = 0;
    for (;;) {
        std::string text;
        int count = 0;
        const Received received = ReceiveFrame(*link, text, count);
        if (received == Received::kClosed) break;
        bool match = false;
        if (received == Received::kFrame) {
            PrintLine("Received bytes " + std::to_string(count));
            PrintLine(text);
            bool alive = false;
            match = Expected(text, alive);
            if (alive) Pauses().Pause(Timing().cycle, [&link] { return link->IsClosed(); });
        }
        misses = match ? 0 : misses + 1;
        if (misses >= kMaxMisses || link->IsClosed()) break;
    }
    g_boWSNoResponse = true;
}

bool AgentRegister() {
    return SendAgentMessage(true, kRegisterAttempts);
}

bool SendHeartBeatMsgtoServer() {
    return SendAgentMessage(false, kHeartBeatAttempts);
}

void CloseWebSocket() {
    {
        std::lock_guard<std::mutex> lock(g_linkMutex);
        if (g_ptrWebSocket) {
            g_ptrWebSocket->ShutDown();
            g_ptrWebSocket.reset();
            g_boWSConnected = false;
            g_boAgentRegister = false;
        }
        if (g_sslSetUp) {
            Poco::Net::uninitializeSSL();
            g_sslSetUp = false;
        }
    }
    Pauses().Wake();
}

} // namespace kolt_agent
