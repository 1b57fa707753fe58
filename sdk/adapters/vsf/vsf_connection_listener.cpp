/*
 * Binds a loopback TCP socket and runs one thread that accepts connections and passes each to the
 * event listener. Creation does everything: getInstance constructs the object, whose constructor
 * binds, reports a changed port and starts the thread. Stopping goes in a fixed order: clear
 * m_boAlive, shut the socket down to wake accept, join, then close. m_mutex guards the socket and
 * port of one object, ms_mutex the process-wide reference.
 */
#include "sdk/adapters/vsf/vsf_connection_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace VSFConnectionListener {

using kolt_sdk::logmanager::LOG_DEBUG;
using kolt_sdk::logmanager::LOG_TRACE;
using kolt_sdk::logmanager::LOG_WARNING;

namespace {
constexpr int kBacklog = 128;
// After a failed accept: a socket that fails every accept at once must not make the loop spin.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};
} // namespace

std::mutex CVSFConnectionListener::ms_mutex;
std::shared_ptr<CVSFConnectionListener> CVSFConnectionListener::ms_hActiveInstance;
std::atomic<bool> CVSFConnectionListener::m_boAlive{false};

std::shared_ptr<CVSFConnectionListener>
CVSFConnectionListener::getInstance(kolt_sdk::vsfbridge::IVSFEventListener* factory, int port,
                                    std::shared_ptr<kolt_sdk::logmanager::ILogManager> log) {
    // Held through construction, so TcpPortModified runs with ms_mutex locked: a callback that
    // called getInstance or destroy on the same thread would deadlock.
    std::lock_guard<std::mutex> lock(ms_mutex);
    // Raised before construction, because the thread started by the constructor tests it at once
    // and would otherwise leave its loop immediately.
    m_boAlive = true;
    if (!ms_hActiveInstance)
        ms_hActiveInstance = std::make_shared<CVSFConnectionListener>(factory, port, std::move(log));
    return ms_hActiveInstance;
}

CVSFConnectionListener::CVSFConnectionListener(kolt_sdk::vsfbridge::IVSFEventListener* factory, int port,
                                               std::shared_ptr<kolt_sdk::logmanager::ILogManager> log)
    : m_pEventListener(factory), m_pLogManager(std::move(log)) {
    // May start the accept thread, which uses this object at once; that works because the
    // initializer list has already set the event listener and the log.
    initiateVSFListener(port);
    Log(LOG_DEBUG, "CVSFConnectionListener", __LINE__, "Initializing VSFConectionListener...");
}

CVSFConnectionListener::~CVSFConnectionListener() {
    // After destroy the thread is no longer joinable, so the flag, which a newer listener may have
    // raised again, is left alone.
    if (m_acceptThread.joinable()) m_boAlive = false; // a listener never stopped: its loop ends now
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_nSocket >= 0) ::shutdown(m_nSocket, SHUT_RDWR);
    }
    m_wake.notify_all();
    if (m_acceptThread.joinable()) m_acceptThread.join();
    closeConnection();
}

void CVSFConnectionListener::Log(int level, const char* component, int line, const std::string& text) const {
    if (m_pLogManager) m_pLogManager->Log(level, component, line, text);
}

void CVSFConnectionListener::initiateVSFListener(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        Log(LOG_WARNING, "initiateVSFListener", __LINE__, "Creating socket failed");
        return;
    }
    int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    bool fallback = false;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        // The configured port is taken: let the system choose one.
        fallback = true;
        address.sin_port = 0;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            // A listen on an unbound socket would bind every interface: no listener instead.
            Log(LOG_WARNING, "initiateVSFListener", __LINE__,
                std::string("Binding socket failed: ") + std::strerror(errno));
            ::close(fd);
            return;
        }
    }
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    int boundPort = 0;
    // After a bind to port 0 only the system knows the number, so it is read back from the socket.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) boundPort = ntohs(bound.sin_port);
    if (::listen(fd, kBacklog) != 0) Log(LOG_WARNING, "initiateVSFListener", __LINE__, "Listening on port failed");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nSocket = fd;
        m_nPort = boundPort;
    }
    // Reported before the accept thread starts, so the event listener learns the new port before
    // it is handed a connection. A configured port of 0 binds at the first try and is not
    // reported.
    if (fallback && boundPort != port) {
        Log(LOG_DEBUG, "initiateVSFListener", __LINE__, "TCP PORT MODIFIED");
        if (m_pEventListener) m_pEventListener->TcpPortModified(boundPort);
    }
    startAcceptingVSFConnection();
}

void CVSFConnectionListener::startAcceptingVSFConnection() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_nSocket < 0) return; // nothing to accept from: no loop
    }
    if (m_acceptThread.joinable()) return;
    m_acceptThread = std::thread(&CVSFConnectionListener::startAccept, this);
}

void CVSFConnectionListener::startAccept() {
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied once so that accept blocks without m_mutex, which destroy needs in order to shut
        // the socket down.
        fd = m_nSocket; // stays open until this thread is joined
    }
    while (m_boAlive) {
        sockaddr_storage peer{};
        socklen_t length = sizeof(peer);
        int client = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR) continue;
            std::unique_lock<std::mutex> lock(m_mutex);
            // Gives up m_mutex while it waits. During a stop the shut-down socket makes accept
            // fail, the predicate already holds, and the loop ends without the pause.
            m_wake.wait_for(lock, kAcceptRetryPause, [] { return !m_boAlive; });
            continue;
        }
        if (!m_boAlive) {
            ::close(client);
            break;
        }
        // Events are small and each is answered: with Nagle's algorithm on, one would wait for the
        // softphone's delayed acknowledgement of the one before (about 40 ms per headset press).
        const int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        Log(LOG_DEBUG, "startAccept", __LINE__, "New client connected");
        if (m_pEventListener)
            m_pEventListener->VendorSoftphoneConnected(client);
        else
            ::close(client);
    }
}

void CVSFConnectionListener::closeConnection() {
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taking the descriptor out under the lock lets the destructor call this again after
        // destroy without closing the same number twice.
        fd = std::exchange(m_nSocket, -1);
        m_nPort = 0;
    }
    Log(LOG_TRACE, "closeConnection", __LINE__, "Socket is closing with ID: " + std::to_string(fd < 0 ? 0 : fd));
    if (fd < 0) return;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

void CVSFConnectionListener::destroy() {
    Log(LOG_TRACE, "destroyVSFConnectionListener", __LINE__, "Start");
    // Cleared before m_mutex is taken: the accept thread tests the flag under that mutex before
    // pausing, so it either sees the change or is already waiting when notify_all comes.
    m_boAlive = false;
    {
        // Wakes the blocked accept; the descriptor is closed only after the join, so the accept thread
        // never uses a number the system may have handed out again.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_nSocket >= 0) ::shutdown(m_nSocket, SHUT_RDWR);
    }
    m_wake.notify_all();
    if (m_acceptThread.joinable()) {
        Log(LOG_TRACE, "destroyVSFConnectionListener", __LINE__, "Accept thread join");
        m_acceptThread.join();
    }
    closeConnection();
    Log(LOG_TRACE, "destroyVSFConnectionListener", __LINE__, "Event thread join");
    // Declared outside the block so that a last reference is dropped only on return, after
    // ms_mutex is released and the final log line has used this object.
    std::shared_ptr<CVSFConnectionListener> self;
    {
        std::lock_guard<std::mutex> lock(ms_mutex);
        if (ms_hActiveInstance.get() == this) self.swap(ms_hActiveInstance);
    }
    Log(LOG_TRACE, "destroyVSFConnectionListener", __LINE__, "End");
}

int CVSFConnectionListener::GetPort() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nPort;
}

} // namespace VSFConnectionListener
