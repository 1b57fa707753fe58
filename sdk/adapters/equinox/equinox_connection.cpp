#include "sdk/adapters/equinox/equinox_connection.h"

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "sdk/base/path_provider.h"
#include "sdk/common/common_utilities.h"

namespace kolt_sdk::equinoxbridge {

using common_utils::CCommonUtilities;

namespace {

// Plain arrays: the receive thread reads them, and nothing that it reads may be destroyed at exit.
constexpr char kEquinoxProcess[] = "Avaya Equinox";
constexpr char kWorkplaceProcess[] = "Avaya IX Workplace";
constexpr char kEquinoxFolder[] = "/Library/Application Support/com.avaya.Avaya-Equinox/AvayaCSDK-";
constexpr char kWorkplaceFolder[] = "/Library/Application Support/com.avaya.Avaya-IX-Workplace/AvayaCSDK-";

constexpr int32_t kNoClientWaitMs = 180000;
constexpr int32_t kSocketErrorWaitMs = 30000;
constexpr int32_t kConnectedWaitMs = 20;

std::string UserName() {
    if (const char* user = std::getenv("USER"); user && *user) return user;
    // Without USER the account's own name: the client names its socket after the logged-in user.
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_name) return entry->pw_name;
    return "";
}

std::string ErrorText(int error) {
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof(buffer));
}

} // namespace

CEquinoxConnection::CEquinoxConnection(std::shared_ptr<logmanager::ILogManager> logManager,
                                       IEquinoxConnectionListener& listener)
    : m_listener(listener), m_logManager(std::move(logManager)) {
    Log(logmanager::LOG_DEBUG, "CEquinoxConnection", "[Mac] Creating Avaya Equinox Connection");
}

CEquinoxConnection::~CEquinoxConnection() {
    DestroyEquinoxConnection();
}

void CEquinoxConnection::Start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_receiveThread.joinable()) m_receiveThread = std::thread(&CEquinoxConnection::AvayaReceiveThreadProc, this);
}

void CEquinoxConnection::Log(int level, const char* component, const std::string& text) const {
    if (m_logManager) m_logManager->Log(level, component, __LINE__, text);
}

std::string CEquinoxConnection::SocketPathFor(const std::string& socketFolder) {
    const std::string user = UserName();
    return common_utils::CPathProvider::Resolve("/Users/" + user + socketFolder + user);
}

bool CEquinoxConnection::IsAvayaEquinoxRunning() {
    if (CCommonUtilities::isProcessRunning(kEquinoxProcess)) {
        Log(logmanager::LOG_DEBUG, __func__, "Avaya Equinox is running ");
        m_socketFolder = kEquinoxFolder;
        return true;
    }
    if (CCommonUtilities::isProcessRunning(kWorkplaceProcess)) {
        Log(logmanager::LOG_DEBUG, __func__, "Avaya Workplace is running ");
        m_socketFolder = kWorkplaceFolder;
        return true;
    }
    return false;
}

void CEquinoxConnection::EstablishConnection() {
    if (!IsAvayaEquinoxRunning()) {
        m_waitMs = kNoClientWaitMs;
        return;
    }
    Log(logmanager::LOG_DEBUG, __func__, "EstablishConnection - Start");
    Log(logmanager::LOG_DEBUG, __func__, "Avaya Equinox/Workspace is running");
    const std::string path = SocketPathFor(m_socketFolder);
    Log(logmanager::LOG_DEBUG, __func__, "Avaya Pipe Path " + path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        // A cut path names another file.
        Log(logmanager::LOG_WARNING, __func__, "Socket path too long, not connecting: " + path);
        Log(logmanager::LOG_DEBUG, __func__, "EstablishConnection - End");
        return;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Log(logmanager::LOG_DEBUG, __func__, "Socket Creation Error : " + ErrorText(errno));
        m_waitMs = kSocketErrorWaitMs;
        Log(logmanager::LOG_DEBUG, __func__, "EstablishConnection - End");
        return;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        Log(logmanager::LOG_TRACE, __func__, "Socket Connect Error");
        ::close(fd);
        Log(logmanager::LOG_DEBUG, __func__, "EstablishConnection - End");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        m_closeRequested = false;
        m_socket = fd;
    }
    m_pending.clear();
    Log(logmanager::LOG_DEBUG, __func__, "Connection successful");
    m_listener.ConnectionChanged(true);
    m_waitMs = kConnectedWaitMs;
    Log(logmanager::LOG_DEBUG, __func__, "EstablishConnection - End");
}

void CEquinoxConnection::ReadDataFromPipe() {
    const int fd = m_socket;
    char buffer[kReadBytes];
    Log(logmanager::LOG_TRACE, __func__, "Receiving message from socket : MSG_PEEK");
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_PEEK);
    if (n < 0 && errno != EINTR) {
        Log(logmanager::LOG_DEBUG, __func__, "MSG_PEEK return with error : " + ErrorText(errno));
        DropSocket(!m_closeRequested);
        return;
    }
    std::memset(buffer, 0, sizeof(buffer));
    Log(logmanager::LOG_TRACE, __func__, "Receiving message from socket : 0");
    n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n > 0) {
        m_pending.append(buffer, static_cast<size_t>(n));
        HandOnMessages();
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    Log(logmanager::LOG_DEBUG, __func__, "Unable to read data : " + ErrorText(n == 0 ? 0 : errno));
    // End of stream: the client went away, or another thread closed the connection.
    DropSocket(!m_closeRequested);
}

void CEquinoxConnection::HandOnMessages() {
    size_t start = 0;
    for (size_t end; (end = m_pending.find('\0', start)) != std::string::npos; start = end + 1)
        m_listener.MessageReceived(m_pending.substr(start, end - start));
    m_pending.erase(0, start);
    if (m_pending.size() > kMaxMessageBytes) {
        Log(logmanager::LOG_WARNING, "ReadDataFromPipe",
            "Dropping an unterminated message of " + std::to_string(m_pending.size()) + " bytes");
        m_pending.clear();
    }
}

void CEquinoxConnection::DropSocket(bool ended) {
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        const int fd = m_socket.exchange(-1);
        if (fd >= 0) ::close(fd);
    }
    m_pending.clear();
    if (ended) m_listener.ConnectionChanged(false);
}

void CEquinoxConnection::AvayaReceiveThreadProc() {
    Log(logmanager::LOG_DEBUG, __func__, "AvayaReceiveThreadProc - Start");
    std::unique_lock<std::mutex> lock(m_waitMutex);
    while (!m_stop) {
        lock.unlock();
        if (m_socket == -1)
            EstablishConnection();
        else
            ReadDataFromPipe();
        lock.lock();
        // The stop ends a pause at once: teardown must not wait out a long one.
        if (m_waitMs > 0) m_wake.wait_for(lock, std::chrono::milliseconds(m_waitMs.load()), [this] { return m_stop; });
    }
    lock.unlock();
    DropSocket(false);
    Log(logmanager::LOG_DEBUG, __func__, "AvayaReceiveThreadProc - end");
}

bool CEquinoxConnection::SendData(const std::string& text) {
    Log(logmanager::LOG_DEBUG, __func__, "Send data to softphone");
    bool sent = false;
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        const int fd = m_socket;
        if (fd != -1 && !m_closeRequested) {
            Log(logmanager::LOG_DEBUG, __func__, "Data to write : " + text);
            const std::string frame = text + '\0';
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
            size_t done = 0;
            while (done < frame.size()) {
                const ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    done += static_cast<size_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now());
                    pollfd waiting{fd, POLLOUT, 0};
                    if (left.count() > 0 && ::poll(&waiting, 1, static_cast<int>(left.count())) > 0) continue;
                }
                break;
            }
            sent = done == frame.size();
        }
    }
    Log(logmanager::LOG_DEBUG, __func__, std::string("Data send status : ") + (sent ? "1" : "0"));
    return sent;
}

void CEquinoxConnection::CloseConnection() {
    std::lock_guard<std::mutex> lock(m_socketMutex);
    const int fd = m_socket;
    if (fd == -1) return;
    Log(logmanager::LOG_DEBUG, __func__, "[Mac] Closing socket connection");
    // The receive thread wakes from its read, sees the end of the stream and closes.
    m_closeRequested = true;
    ::shutdown(fd, SHUT_RDWR);
}

void CEquinoxConnection::DestroyEquinoxConnection() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_receiveThread.joinable()) return;
    Log(logmanager::LOG_DEBUG, __func__, "[Mac] Destroy connection");
    // The flag first: a connect that slips in after the close below still meets it before any read.
    {
        std::lock_guard<std::mutex> wait(m_waitMutex);
        m_stop = true;
    }
    m_wake.notify_all();
    CloseConnection();
    m_receiveThread.join();
}

} // namespace kolt_sdk::equinoxbridge
