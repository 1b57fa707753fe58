#include "client/service/udsocket.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "client/core/debug.h"

using sockutil::errtext;
using sockutil::id;

#define DLOG(fmt, ...) ILOG(log, LOG_LDS, "UDSocket(%08x,%08x)::" fmt, id(this), id(user) __VA_OPT__(, ) __VA_ARGS__)

static_assert(sizeof(sockaddr_un::sun_path) > UDSocket::MAX_PATH_LENGTH, "path limit must fit the system record");

UDSocket::UDSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, ISocketProvider* provider)
    : iomux(iomux), log(log ? log : sockutil::silent_log()), provider(provider), user(user) {}

UDSocket::~UDSocket() {
    if (state != SST_CLOSED) RAISE_ASSERT("UDSocket::~UDSocket deleted without waiting for SocketShutdown");
    if (acceptedFd >= 0) ::close(acceptedFd);
}

void UDSocket::Post(Kind kind) {
    pendingExecs++;
    iomux->SetExec(this, reinterpret_cast<void*>(static_cast<intptr_t>(kind)));
}

void UDSocket::OpenSocket() {
    if (state != SST_CLOSED) RAISE_ASSERT("UDSocket::OpenSocket Socket already opened");
    DLOG("OpenSocket");
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (s < 0) {
        int e = errno;
        DLOG("OpenSocket socket() failed (%u : %s)", e, errtext(e));
        SetReason(SSR_OPEN_FAILED);
        Shutdown();
        return;
    }
    fd = s;
    isError = false;
    isHangup = false;
    state = SST_OPENED;
    auto fail = [this](const char* what) {
        int e = errno;
        DLOG("OpenSocket %s failed (%u : %s)", what, e, errtext(e));
        SetReason(SSR_OPEN_FAILED);
        Shutdown();
    };
    int one = 1;
    ::ioctl(fd, FIONBIO, &one);
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return fail("fcntl(F_GETFL)");
    if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return fail("fcntl(F_SETFL)");
    // Every send passes MSG_NOSIGNAL; the blocked signal covers any other write path.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    int r = pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (r != 0) {
        errno = r;
        return fail("sigprocmask(SIG_BLOCK)");
    }
}

bool UDSocket::Prepare(const char* operation, const char* path, bool isBind) {
    if (state == SST_CLOSED && !shutdownRequested) OpenSocket();
    if (shutdownRequested) {
        if (pendingExecs == 0) {
            state = SST_SHUTDOWN;
            Shutdown();
        }
        return false;
    }
    if (state != SST_OPENED)
        RAISE_ASSERT(isBind ? "UDSocket::Bind called but socketState != SST_OPENED"
                            : "UDSocket::Connect called, but socketState != SST_OPENED");
    if (!path || !*path)
        RAISE_ASSERT(isBind ? "UDSocket::Bind called with empty address"
                            : "UDSocket::Connect called with empty address");
    size_t length = std::strlen(path);
    if (length > MAX_PATH_LENGTH) {
        DLOG("%s given address too long (length = %u, but max = %u)", operation, static_cast<unsigned>(length),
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
    DLOG("Connect address:%s serverName:%s", path ? path : "", serverName ? serverName : "");
    if (!Prepare("Connect", path, false)) return;
    sockaddr_un address;
    socklen_t length = make_address(&address, path);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 || errno == EINPROGRESS) {
        if (!iomux->FDRegister(fd, this, true)) {
            DLOG("Connect no room in the event loop");
            SetReason(SSR_CONNECT_FAILED);
            Shutdown();
            return;
        }
        RequestIoEvents(false, false);
        state = SST_CONNECTING;
        return;
    }
    int e = errno;
    if (e == ECONNREFUSED) {
        SetReason(SSR_CONNECTION_REFUSED);
    } else {
        DLOG("Connect connect() failed(%u : %s)", e, errtext(e));
        SetReason(SSR_CONNECT_FAILED);
    }
    Shutdown();
}

bool UDSocket::MakeParentFolder(const char* path) {
    // Folders this socket has to create are private to the user; existing ones are left alone.
    std::string folder(path);
    size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return true;
    folder.resize(slash);
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0) return true;
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) < 0 && errno != EEXIST) {
            int e = errno;
            DLOG("Bind ERROR: mkdir(\"%s\") failed (%u : %s)", part.c_str(), e, errtext(e));
            return false;
        }
    }
    return true;
}

void UDSocket::Bind(const char* path, uint16_t port) {
    DLOG("Bind localAddr:%s localPort:%i", path ? path : "", port);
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
            DLOG("Bind ERROR: %s exists and is not a socket", path);
            SetReason(SSR_BIND_FAILED);
            Shutdown();
            return;
        }
        DLOG("Bind WARNING: unix domain socket %s already exists", path);
        if (::unlink(path) < 0) {
            int e = errno;
            DLOG("Bind ERROR: unlink() failed (%u : %s)", e, errtext(e));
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
        DLOG("Bind ERROR: bind() failed (%u : %s)", e, errtext(e));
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

void UDSocket::BindDone() {
    sockaddr_un address{};
    socklen_t length = sizeof(address);
    char path[sizeof(address.sun_path) + 1] = "";
    if (fd >= 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        std::memcpy(path, address.sun_path, sizeof(address.sun_path));
    if (state != SST_LISTENING) state = SST_BOUND;
    DLOG("SocketBindResult localAddr:%s localPort:%i", path, 0);
    user->SocketBindResult(this, path, 0);
}

void UDSocket::Listen() {
    DLOG("Listen");
    if (shutdownRequested) return;
    if (state != SST_BIND_DONE && state != SST_BOUND)
        RAISE_ASSERT("UDSocket::Listen socketStatus need to be SST_BIND_DONE!");
    if (::listen(fd, 128) < 0) {
        int e = errno;
        DLOG("Listen ERROR: listen() failed (%u : %s)", e, errtext(e));
        SetReason(SSR_LISTEN_FAILED);
        Shutdown();
        return;
    }
    if (!iomux->FDRegister(fd, this, true)) {
        DLOG("Listen no room in the event loop");
        SetReason(SSR_LISTEN_FAILED);
        Shutdown();
        return;
    }
    RequestIoEvents(false, false);
    state = SST_LISTENING;
}

bool UDSocket::DoAccept() {
    if (state != SST_LISTENING) return true;
    acceptedFd = ::accept(fd, nullptr, nullptr);
    int e = errno;
    RequestIoEvents(true, false);
    if (acceptedFd < 0) {
        acceptedFd = -1;
        if (e == EAGAIN || e == EWOULDBLOCK || e == ECONNABORTED) return true;
        DLOG("DoAccept ERROR: accept() failed (%u : %s)", e, errtext(e));
        SetReason(SSR_ACCEPT_FAILED);
        return false;
    }
    state = SST_NEED_ACCEPT;
    DLOG("SocketListenResult remoteAddr:%s remotePort:%i", "(null)", 0);
    user->SocketListenResult(this, nullptr, 0);
    Post(KIND_ACCEPT);
    return true;
}

void UDSocket::Accept(USocket* remoteUser) {
    DLOG("Accept remoteUser:%08x", id(remoteUser));
    if (!isServer) RAISE_ASSERT("UDSocket::Accept called, but socket is not initialized as server");
    if (state != SST_NEED_ACCEPT) RAISE_ASSERT("UDSocket::Accept called, but socketStatus != SST_NEED_ACCEPT");
    state = SST_LISTENING;
    // Also when the answer comes after SocketListenResult returned: the next waiting connection
    // must be noticed again.
    RequestIoEvents(true, false);
    if (!remoteUser) {
        ::close(acceptedFd);
        acceptedFd = -1;
        return;
    }
    auto* socket = static_cast<UDSocket*>(provider->AllocateSocket(iomux, remoteUser, log));
    socket->state = SST_CONNECTED;
    iomux->FDUnblock(acceptedFd);
    bool registered = iomux->FDRegister(acceptedFd, socket, true);
    socket->fd = acceptedFd;
    acceptedFd = -1;
    if (registered) {
        socket->RequestIoEvents(false, false);
    } else {
        DLOG("Accept no room in the event loop");
        socket->SetReason(SSR_SOCKET_ERROR);
        socket->Shutdown();
    }
    DLOG("SocketAcceptComplete %08x %08x", id(socket), id(remoteUser));
    remoteUser->SocketAcceptComplete(socket);
}

void UDSocket::Send(const void* data, size_t length) {
    DLOG("Send len:%i", static_cast<int>(length));
    if (log->LogOn(LOG_LDS)) sendDump.Dump(log, data, length);
    if (shutdownRequested) return;
    if (isServer) RAISE_ASSERT("UDSocket::Send called for socket that is initialized as server");
    // Before the connection stands the data waits in the queue and leaves, in order, once it does.
    if (!sendQueue.empty() || state == SST_CLOSED || state == SST_OPENED || state == SST_CONNECTING) {
        sendQueue.push(data, length);
        return;
    }
    ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    int e = errno;
    RequestIoEvents(false, true);
    if (n >= 0 && static_cast<size_t>(n) == length) {
        Post(KIND_SEND_DONE);
        return;
    }
    if (n < 0 && e != EAGAIN && e != EWOULDBLOCK) {
        SetReason(e == ECONNRESET ? SSR_REMOTE_CLOSED : SSR_SOCKET_ERROR);
        DLOG("Send ERROR: send() failed (%u : %s), fd = %u", e, errtext(e), fd);
        Shutdown();
        return;
    }
    if (n < 0) {
        ILOG(log, LOG_LDS, "**** UDSocket::Send(): send() returned EAGAIN - going to cache data to send it later");
        n = 0;
    } else {
        ILOG(log, LOG_LDS,
             "**** UDSocket::Send(): Could not send all data (sended: %u, needed to send: %u, diff: %u) - going to "
             "cache data to send it later",
             static_cast<unsigned>(n), static_cast<unsigned>(length), static_cast<unsigned>(length - n));
    }
    sendQueue.push(static_cast<const uint8_t*>(data) + n, length - static_cast<size_t>(n));
}

bool UDSocket::SendQueuedData() {
    while (!sendQueue.empty()) {
        auto& record = sendQueue.front();
        ssize_t n = ::send(fd, record.data.get() + record.offset, record.remaining, MSG_NOSIGNAL);
        int e = errno;
        RequestIoEvents(false, true);
        if (n < 0) {
            if (e == EAGAIN || e == EWOULDBLOCK) return true;
            SetReason(e == ECONNRESET ? SSR_REMOTE_CLOSED : SSR_SOCKET_ERROR);
            DLOG("SendQueuedData ERROR: send() failed (%u : %s)", e, errtext(e));
            return false;
        }
        if (static_cast<size_t>(n) < record.remaining) {
            record.offset += static_cast<size_t>(n);
            record.remaining -= static_cast<size_t>(n);
            return true;
        }
        sendQueue.pop();
        DLOG("SocketSendResult");
        user->SocketSendResult(this);
    }
    return true;
}

bool UDSocket::PeekByte() {
    uint8_t byte;
    return fd >= 0 && ::recv(fd, &byte, 1, MSG_PEEK) == 1;
}

void UDSocket::Recv(void* buffer, size_t length, bool partial) {
    DLOG("Recv len:%i recvPartial:%i", static_cast<int>(length), partial ? 1 : 0);
    if (isServer) RAISE_ASSERT("UDSocket::Recv called for socket that is initialized as server");
    if (recvBuffer) RAISE_ASSERT("ERROR: UDSocket::Recv called with an already set receive buffer");
    if (!buffer) RAISE_ASSERT("ERROR: UDSocket::Recv called with NULL pointer to buffer ");
    recvBuffer = static_cast<uint8_t*>(buffer);
    recvLength = length;
    recvReceived = 0;
    recvPartial = partial;
    if (shutdownRequested || state == SST_CLOSED) return;
    if (length == 0) {
        Post(KIND_EMPTY_RECEIVE);
        return;
    }
    if (state == SST_CONNECTED && PeekByte()) {
        Post(KIND_RECEIVE);
    } else if (state == SST_CONNECTED && (isHangup || isError)) {
        state = SST_SHUTDOWN;
        Post(KIND_SHUTDOWN);
    } else {
        RequestIoEvents(true, false);
    }
}

bool UDSocket::ReceiveData() {
    if (!recvBuffer) {
        uint8_t byte;
        ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK);
        if (n == 0) {
            SetReason(SSR_REMOTE_CLOSED);
            return false;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            int e = errno;
            DLOG("ReceiveData ERROR: recv() failed (%u : %s)", e, errtext(e));
            SetReason(SSR_SOCKET_ERROR);
            return false;
        }
        return true;
    }
    ssize_t n = ::recv(fd, recvBuffer + recvReceived, recvLength - recvReceived, 0);
    int e = errno;
    RequestIoEvents(true, false);
    if (n == 0) {
        SetReason(SSR_REMOTE_CLOSED);
        return false;
    }
    if (n < 0) {
        if (e == EAGAIN || e == EWOULDBLOCK) return true;
        DLOG("ReceiveData ERROR: recv() failed (%u : %s)", e, errtext(e));
        SetReason(SSR_SOCKET_ERROR);
        return false;
    }
    recvReceived += static_cast<size_t>(n);
    if (recvReceived == recvLength || recvPartial) {
        uint8_t* buffer = recvBuffer;
        size_t total = recvReceived;
        recvBuffer = nullptr;
        DLOG("SocketRecvResult len:%i", static_cast<int>(total));
        if (log->LogOn(LOG_LDS)) recvDump.Dump(log, buffer, total);
        user->SocketRecvResult(this, buffer, total);
        return true;
    }
    if (isError) {
        SetReason(SSR_SOCKET_ERROR);
        return false;
    }
    if (isHangup) {
        SetReason(SSR_REMOTE_CLOSED);
        return false;
    }
    return true;
}

void UDSocket::IoContextNotify(bool read, bool write, int) {
    IoContextNotify(read, write);
}

void UDSocket::IoContextNotify(bool read, bool write) {
    DLOG("IoContextNotify getsockopt() isError:%u isHangup:%u", isError ? 1u : 0u, isHangup ? 1u : 0u);
    if (state == SST_SHUTDOWN || state == SST_CLOSED) return;
    int soError = 0;
    bool soErrorRead = false;
    auto readError = [this, &soError]() {
        socklen_t length = sizeof(soError);
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) < 0) {
            int e = errno;
            DLOG("IoContextNotify getsockopt() failed (%u : %s)", e, errtext(e));
            return false;
        }
        return true;
    };
    if (isError) {
        soErrorRead = readError();
        if (soErrorRead && soError) DLOG("IoContextNotify socket error (%u : %s)", soError, errtext(soError));
    }
    if (write) {
        if (state == SST_CONNECTING) {
            if (!soErrorRead && !readError()) {
                DoShutdown();
                return;
            }
            if (soError) {
                DLOG("IoContextNotify socket connection failed (%u : %s)", soError, errtext(soError));
                SetReason(SSR_CONNECT_FAILED);
                DoShutdown();
                return;
            }
            state = SST_CONNECTED;
            DLOG("SocketConnectComplete");
            user->SocketConnectComplete(this);
        }
        if (!sendQueue.empty() && state == SST_CONNECTED && !SendQueuedData()) {
            DoShutdown();
            return;
        }
        if (sendQueue.empty() && shutdownRequested && pendingExecs == 0) {
            DoShutdown();
            return;
        }
    }
    if (read) {
        bool ok = isServer ? DoAccept() : (state == SST_CONNECTED ? ReceiveData() : true);
        if (!ok) {
            DoShutdown();
            return;
        }
        if (state == SST_CLOSED || state == SST_SHUTDOWN) return;
    }
    if (isError && soError != ECONNABORTED) {
        SetReason(SSR_SOCKET_ERROR);
    } else if (isHangup) {
        SetReason(isError ? SSR_SOCKET_ERROR : SSR_REMOTE_CLOSED);
    } else {
        return;
    }
    if (shutdownRequested || !PeekByte()) DoShutdown();
}

void UDSocket::IoExec(void* context) {
    IoExec(static_cast<int>(reinterpret_cast<intptr_t>(context)));
}

void UDSocket::IoExec(int kind) {
    pendingExecs--;
    switch (kind) {
    case KIND_SEND_DONE:
        DLOG("SocketSendResult");
        user->SocketSendResult(this);
        break;
    case KIND_RECEIVE:
        if (state == SST_CONNECTED && !ReceiveData()) {
            DoShutdown();
            return;
        }
        break;
    case KIND_BIND_DONE:
        BindDone();
        break;
    case KIND_SHUTDOWN:
        break;
    case KIND_ACCEPT:
        DoAccept(); // a failure here leaves the listener open; its reason is reported at the close
        break;
    case KIND_EMPTY_RECEIVE:
        if (recvBuffer) {
            uint8_t* buffer = recvBuffer;
            recvBuffer = nullptr;
            DLOG("SocketRecvResult len:%i", 0);
            user->SocketRecvResult(this, buffer, 0);
        }
        break;
    }
    if ((shutdownRequested || state == SST_SHUTDOWN) && pendingExecs == 0 && state != SST_CLOSED) {
        if (state == SST_SHUTDOWN || shutdownReason != SSR_NORMAL || sendQueue.empty()) DoShutdown();
    }
}

void UDSocket::Shutdown() {
    DLOG("Shutdown");
    shutdownRequested = true;
    if (state != SST_CLOSED && pendingExecs == 0) Post(KIND_SHUTDOWN);
}

void UDSocket::DoShutdown() {
    if (pendingExecs > 0) {
        state = SST_SHUTDOWN;
        return;
    }
    state = SST_CLOSED;
    if (isServer) {
        sockaddr_un address{};
        socklen_t length = sizeof(address);
        char path[sizeof(address.sun_path) + 1] = "";
        if (fd >= 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sun_path[0])
            std::memcpy(path, address.sun_path, sizeof(address.sun_path));
        else
            std::strncpy(path, boundPath, sizeof(path) - 1);
        if (fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
            iomux->FDClose(this);
        }
        if (path[0] && ::unlink(path) < 0) {
            int e = errno;
            DLOG("DoShutdown ERROR: unlink(\"%s\") failed %u : %s)", path, e, errtext(e));
        }
    } else if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        iomux->FDClose(this);
    }
    fd = -1;
    boundPath[0] = 0;
    if (acceptedFd >= 0) {
        ::close(acceptedFd);
        acceptedFd = -1;
    }
    // Data of this connection must never go out on a later one.
    sendQueue.clear();
    if (recvBuffer) {
        uint8_t* buffer = recvBuffer;
        recvBuffer = nullptr;
        DLOG("SocketRecvCanceled");
        user->SocketRecvCanceled(this, buffer);
    }
    isServer = false;
    shutdownRequested = false;
    socket_shutdown_reason_t reason = shutdownReason;
    shutdownReason = SSR_NORMAL;
    DLOG("SocketShutdown reason:%i", static_cast<int>(reason));
    user->SocketShutdown(this, reason);
}

void UDSocket::ReplaceUser(USocket* newUser, bool*, const char**, const char**) {
    user = newUser;
}
