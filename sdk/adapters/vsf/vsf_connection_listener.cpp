#include "sdk/adapters/vsf/vsf_connection_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace VSFConnectionListener {

using kolt_sdk::logmanager::LOG_DEBUG;
using kolt_sdk::logmanager::LOG_TRACE;
using kolt_sdk::logmanager::LOG_WARNING;

namespace {
constexpr int kBacklog = 128;
}

std::mutex CVSFConnectionListener::ms_mutex;
std::shared_ptr<CVSFConnectionListener> CVSFConnectionListener::ms_hActiveInstance;

std::shared_ptr<CVSFConnectionListener>
CVSFConnectionListener::getInstance(kolt_sdk::vsfbridge::IVSFEventListener* factory, int port,
                                    std::shared_ptr<kolt_sdk::logmanager::ILogManager> log) {
    std::lock_guard<std::mutex> lock(ms_mutex);
    if (!ms_hActiveInstance)
        ms_hActiveInstance = std::make_shared<CVSFConnectionListener>(factory, port, std::move(log));
    return ms_hActiveInstance;
}

CVSFConnectionListener::CVSFConnectionListener(kolt_sdk::vsfbridge::IVSFEventListener* factory, int port,
                                               std::shared_ptr<kolt_sdk::logmanager::ILogManager> log)
    : m_pEventListener(factory), m_pLogManager(std::move(log)) {
    initiateVSFListener(port);
    Log(LOG_DEBUG, "CVSFConnectionListener", __LINE__, "Initializing VSFConectionListener...");
}

CVSFConnectionListener::~CVSFConnectionListener() {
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
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) boundPort = ntohs(bound.sin_port);
    if (::listen(fd, kBacklog) != 0) Log(LOG_WARNING, "initiateVSFListener", __LINE__, "Listening on port failed");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nSocket = fd;
        m_nPort = boundPort;
    }
    if (fallback && boundPort != port) {
        Log(LOG_DEBUG, "initiateVSFListener", __LINE__, "TCP PORT MODIFIED");
        if (m_pEventListener) m_pEventListener->TcpPortModified(boundPort);
    }
}

void CVSFConnectionListener::closeConnection() {
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        fd = std::exchange(m_nSocket, -1);
        m_nPort = 0;
    }
    if (fd < 0) return;
    Log(LOG_TRACE, "closeConnection", __LINE__, "Socket is closing with ID: " + std::to_string(fd));
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

void CVSFConnectionListener::destroy() {
    Log(LOG_TRACE, "destroyVSFConnectionListener", __LINE__, "Start");
    closeConnection();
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
