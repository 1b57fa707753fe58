#include "client/service/udsocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "client/core/debug.h"
#include "client/core/fileio.h"

using sockutil::errtext;
using sockutil::id;

static_assert(sizeof(sockaddr_un::sun_path) > UDSocket::MAX_PATH_LENGTH, "path limit must fit the system record");

namespace {
const StreamTraits UDS_TRAITS = {
    .socket =
        {
            .name = "UDSocket",
            .logFlag = LOG_LDS,
            .sourceFile = __FILE__,
            .shutdownLine = "UDSocket(%08x,%08x)::Shutdown",
        },
    .listenState = "UDSocket::Listen socketStatus need to be SST_BIND_DONE!",
    .acceptNotServer = "UDSocket::Accept called, but socket is not initialized as server",
    .acceptNotWaiting = "UDSocket::Accept called, but socketStatus != SST_NEED_ACCEPT",
    .sendOnServer = "UDSocket::Send called for socket that is initialized as server",
    .recvOnServer = "UDSocket::Recv called for socket that is initialized as server",
    .recvPending = "ERROR: UDSocket::Recv called with an already set receive buffer",
    .recvNull = "ERROR: UDSocket::Recv called with NULL pointer to buffer ",
    .listenFailed = "Listen ERROR: listen() failed (%u : %s)",
    .acceptFailed = "DoAccept ERROR: accept() failed (%u : %s)",
    .sendFailed = "Send ERROR: send() failed (%u : %s), fd = %u",
    .sendQueuedFailed = "SendQueuedData ERROR: send() failed (%u : %s)",
    .recvFailed = "ReceiveData ERROR: recv() failed (%u : %s)",
    .queuedSent = nullptr,
    .keepAll = "**** UDSocket::Send(): send() returned EAGAIN - going to cache data to send it later",
    .keepRest = "**** UDSocket::Send(): Could not send all data (sended: %u, needed to send: %u, diff: %u) - going to "
                "cache data to send it later",
    .keepLinesPlain = true,
    // The listener stays open; the reason is reported with its eventual SocketShutdown.
    .postedAcceptFailureCloses = false,
};
} // namespace

UDSocket::UDSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, ISocketProvider* provider)
    : StreamSocket(iomux, user, log, provider, UDS_TRAITS) {}

UDSocket::~UDSocket() {
    if (state != SST_CLOSED) RAISE_ASSERT("UDSocket::~UDSocket deleted without waiting for SocketShutdown");
}

void UDSocket::OpenSocket() {
    if (state != SST_CLOSED) RAISE_ASSERT("UDSocket::OpenSocket Socket already opened");
    SOCKET_LOG("OpenSocket");
    if (!CreateDescriptor(AF_UNIX, SOCK_STREAM, 0, "OpenSocket socket() failed (%u : %s)")) return;
    // Every send passes MSG_NOSIGNAL; the thread's signal mask, which children inherit, stays as it is.
    if (const char* step = sockutil::make_nonblocking(fd)) return OpenFailed(step);
}

bool UDSocket::Prepare(const char* operation, const char* path, bool isBind) {
    if (!OpenUnlessClosing()) return false;
    if (state != SST_OPENED)
        RAISE_ASSERT(isBind ? "UDSocket::Bind called but socketState != SST_OPENED"
                            : "UDSocket::Connect called, but socketState != SST_OPENED");
    if (!path || !*path)
        RAISE_ASSERT(isBind ? "UDSocket::Bind called with empty address"
                            : "UDSocket::Connect called with empty address");
    size_t length = std::strlen(path);
    if (length > MAX_PATH_LENGTH) {
        SOCKET_LOG("%s given address too long (length = %u, but max = %u)", operation, static_cast<unsigned>(length),
                   static_cast<unsigned>(MAX_PATH_LENGTH));
        SetReason(SSR_INVALID_ADDRESS);
        Shutdown();
        return false;
    }
    return true;
}

static socklen_t make_address(sockaddr_un* address, const char* path) {
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    std::strncpy(address->sun_path, path, sizeof(address->sun_path) - 1);
    // The real size of this system's record.
    return sizeof(sockaddr_un);
}

void UDSocket::Connect(const char* path, const char* serverName) {
    SOCKET_LOG("Connect address:%s serverName:%s", path ? path : "", serverName ? serverName : "");
    if (!Prepare("Connect", path, false)) return;
    sockaddr_un address;
    socklen_t length = make_address(&address, path);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 || errno == EINPROGRESS) {
        if (Watch("Connect", SSR_CONNECT_FAILED)) state = SST_CONNECTING;
        return;
    }
    int e = errno;
    if (e == ECONNREFUSED) {
        SetReason(SSR_CONNECTION_REFUSED);
    } else {
        SOCKET_LOG("Connect connect() failed(%u : %s)", e, errtext(e));
        SetReason(SSR_CONNECT_FAILED);
    }
    Shutdown();
}

bool UDSocket::ReportConnected() {
    state = SST_CONNECTED;
    SOCKET_LOG("SocketConnectComplete");
    user->SocketConnectComplete(this);
    return true;
}

bool UDSocket::MakeParentFolder(const char* path) {
    // Folders this socket has to create are private to the user; existing ones are left alone.
    std::string folder(path);
    size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return true;
    folder.resize(slash);
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0) return true;
    if (!fileio::make_dirs(folder.c_str(), 0700)) {
        int e = errno;
        SOCKET_LOG("Bind ERROR: mkdir(\"%s\") failed (%u : %s)", folder.c_str(), e, errtext(e));
        return false;
    }
    return true;
}

void UDSocket::Bind(const char* path, uint16_t port) {
    SOCKET_LOG("Bind localAddr:%s localPort:%i", path ? path : "", port);
    if (!Prepare("Bind", path, true)) return;
    if (!MakeParentFolder(path)) {
        SetReason(SSR_BIND_FAILED);
        Shutdown();
        return;
    }
    struct stat st;
    if (::lstat(path, &st) == 0) {
        // Only a socket left behind is ours to replace; any other file stays.
        if (!S_ISSOCK(st.st_mode)) {
            SOCKET_LOG("Bind ERROR: %s exists and is not a socket", path);
            SetReason(SSR_BIND_FAILED);
            Shutdown();
            return;
        }
        SOCKET_LOG("Bind WARNING: unix domain socket %s already exists", path);
        if (::unlink(path) < 0) {
            int e = errno;
            SOCKET_LOG("Bind ERROR: unlink() failed (%u : %s)", e, errtext(e));
            SetReason(SSR_BIND_FAILED);
            Shutdown();
            return;
        }
    }
    // The file takes the socket's mode when bind creates it, so it is never reachable by others.
    ::fchmod(fd, 0600);
    sockaddr_un address;
    socklen_t length = make_address(&address, path);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) < 0) {
        int e = errno;
        SOCKET_LOG("Bind ERROR: bind() failed (%u : %s)", e, errtext(e));
        SetReason(SSR_BIND_FAILED);
        Shutdown();
        return;
    }
    std::strncpy(boundPath, path, sizeof(boundPath) - 1);
    if (::chmod(path, 0600) < 0) {
        int e = errno;
        ILOG(log, LOG_LDS, "UDSocket(%08x, %08x)::Bind ERROR: chmod() failed(%u : %s)", id(this), id(user), e,
             errtext(e));
        SetReason(SSR_BIND_FAILED);
        isServer = true; // so that the close removes the file
        Shutdown();
        return;
    }
    isServer = true;
    state = SST_BIND_DONE;
    Post(KIND_BIND_DONE);
}

// The bound path, read from the descriptor; a bind reports port 0.
static void bound_path(int fd, char* path, size_t size) {
    sockaddr_un address{};
    socklen_t length = sizeof(address);
    if (fd >= 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sun_path[0]) {
        size_t n = std::min(size - 1, sizeof(address.sun_path));
        std::memcpy(path, address.sun_path, n);
        path[n] = 0;
    }
}

void UDSocket::BoundAddress(char* text, size_t size, uint16_t*) {
    bound_path(fd, text, size);
}

void UDSocket::Accepted(StreamSocket* socket, USocket* remoteUser) {
    SOCKET_LOG("SocketAcceptComplete %08x %08x", id(socket), id(remoteUser));
}

void UDSocket::ReleaseDescriptor() {
    if (!isServer) {
        sockutil::close_descriptor(iomux, this);
    } else {
        // A listener removes its socket file.
        char path[sizeof(sockaddr_un::sun_path) + 1] = "";
        bound_path(fd, path, sizeof(path));
        if (!path[0]) std::strncpy(path, boundPath, sizeof(path) - 1);
        sockutil::close_descriptor(iomux, this);
        if (path[0] && ::unlink(path) < 0) {
            int e = errno;
            SOCKET_LOG("DoShutdown ERROR: unlink(\"%s\") failed %u : %s)", path, e, errtext(e));
        }
    }
    fd = -1;
    boundPath[0] = 0;
}
