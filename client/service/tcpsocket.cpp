#include "client/service/tcpsocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "client/core/debug.h"

using sockutil::errtext;
using sockutil::id;

#define TLOG(fmt, ...) ILOG(log, LOG_TCP, "TCPSocket(%08x,%08x)::" fmt, id(this), id(user) __VA_OPT__(, ) __VA_ARGS__)

TCPSocket::TCPSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, ISocketProvider* provider)
    : iomux(iomux), log(log ? log : sockutil::silent_log()), provider(provider), user(user) {}

TCPSocket::~TCPSocket() {
    if (state != SST_CLOSED) RAISE_ASSERT("TCPSocket::~TCPSocket deleted without waiting for SocketShutdown");
    if (acceptedFd >= 0) ::close(acceptedFd);
    std::free(remoteAddress);
    std::free(serverName);
    // the UIoExec part cancels posts that are still queued
}

void TCPSocket::Post(Kind kind) {
    pendingExecs++;
    iomux->SetExec(this, reinterpret_cast<void*>(static_cast<intptr_t>(kind)));
}

void TCPSocket::OpenSocket(bool v6) {
    if (state != SST_CLOSED) RAISE_ASSERT("TCPSocket::OpenSocket socket already opened");
    useIPv6 = v6;
    int s = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s < 0) {
        int e = errno;
        TLOG("OpenSocket socket() failed(%u : %s)", e, errtext(e));
        SetReason(SSR_OPEN_FAILED);
        Shutdown();
        return;
    }
    fd = s;
    // A descriptor of an earlier life may have left these set.
    isError = false;
    isHangup = false;
    state = SST_OPENED;

    auto fail = [this](const char* what) {
        int e = errno;
        TLOG("OpenSocket %s failed (%u : %s)", what, e, errtext(e));
        SetReason(SSR_OPEN_FAILED);
        Shutdown();
    };
    int one = 1;
    ::ioctl(fd, FIONBIO, &one);
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return fail("fcntl(F_GETFL)");
    if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return fail("fcntl(F_SETFL)");
    if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one)) < 0) return fail("setsockopt(SO_KEEPALIVE)");
    int count = 10, idle = 30, interval = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count)) < 0) {
        int e = errno;
        TLOG("OpenSocket setsockopt(TCP_KEEPCNT) failed (%u : %s)", e, errtext(e));
    }
    if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) < 0) {
        int e = errno;
        TLOG("OpenSocket setsockopt(TCP_KEEPIDLE) failed (%u : %s)", e, errtext(e));
    }
    if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval)) < 0) {
        int e = errno;
        TLOG("OpenSocket setsockopt(TCP_KEEPINTVL) failed (%u : %s)", e, errtext(e));
    }
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) < 0) return fail("setsockopt(TCP_NODELAY)");
    // Every send passes MSG_NOSIGNAL; blocking SIGPIPE as well covers any other write path.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    int r = pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (r != 0) {
        errno = r;
        return fail("sigprocmask(SIG_BLOCK)");
    }
}

void TCPSocket::Connect(const char* address, const char* name) {
    TLOG("Connect address:%s serverName:%s", address ? address : "", name ? name : "");
    if (state == SST_CLOSED && !shutdownRequested) OpenSocket(useIPv6);
    if (shutdownRequested) {
        if (pendingExecs == 0) {
            state = SST_SHUTDOWN;
            Shutdown();
        }
        return;
    }
    if (state != SST_OPENED) RAISE_ASSERT("TCPSocket::Connect called, but socketState != SST_OPENED");

    std::free(remoteAddress);
    remoteAddress = address ? strdup(address) : nullptr;
    std::free(serverName);
    serverName = name ? strdup(name) : nullptr;

    char host[sockutil::HOST_MAX];
    int port = 0;
    bool ok = address != nullptr;
    std::memset(&connectAddress, 0, sizeof(connectAddress));
    socklen_t length = 0;
    if (!useIPv6) {
        auto* in = reinterpret_cast<sockaddr_in*>(&connectAddress);
        ok = ok && sockutil::split_ipv4(address, host, &port) && port > 0 &&
             inet_pton(AF_INET, host, &in->sin_addr) == 1;
        if (!ok) TLOG("ConnectIPv4 \"%s\" is not a valid IPv4 address", address ? address : "");
        in->sin_family = AF_INET;
        in->sin_port = htons(static_cast<uint16_t>(port > 0 ? port : 0));
        length = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&connectAddress);
        ok = ok && sockutil::split_ipv6(address, host, &port) && port > 0 &&
             inet_pton(AF_INET6, host, &in6->sin6_addr) == 1;
        if (!ok) TLOG("ConnectIPv6 \"%s\" is not a valid IPv6 address", address ? address : "");
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(port > 0 ? port : 0));
        length = sizeof(sockaddr_in6);
    }
    if (!ok) {
        SetReason(SSR_INVALID_ADDRESS);
        Shutdown();
        return;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&connectAddress), length) < 0 && errno != EINPROGRESS) {
        int e = errno;
        TLOG("Connect%s address:%s connect() failed (%u : %s)", useIPv6 ? "IPv6" : "IPv4", address, e, errtext(e));
        SetReason(SSR_CONNECT_FAILED);
        Shutdown();
        return;
    }
    if (!iomux->FDRegister(fd, this, true)) {
        TLOG("Connect no room in the event loop");
        SetReason(SSR_CONNECT_FAILED);
        Shutdown();
        return;
    }
    RequestIoEvents(false, false);
    state = SST_CONNECTING;
}

void TCPSocket::Bind(const char* localAddress, uint16_t localPort) {
    Bind(localAddress, localPort, true);
}

void TCPSocket::Bind(const char* localAddress, uint16_t localPort, bool reuseAddr) {
    TLOG("Bind localAddr:%s localPort:%u reuseAddr=%u", localAddress ? localAddress : "", localPort,
         reuseAddr ? 1u : 0u);
    if (state == SST_CLOSED && !shutdownRequested) OpenSocket(useIPv6);
    if (shutdownRequested) {
        if (pendingExecs == 0) {
            state = SST_SHUTDOWN;
            Shutdown();
        }
        return;
    }
    if (state != SST_OPENED) RAISE_ASSERT("TCPSocket::Bind called but socketState != SST_OPENED");

    // Only SO_REUSEADDR: on this system SO_REUSEPORT would let another socket of the same user
    // bind the same port and take our connections.
    int reuse = reuseAddr ? 1 : 0;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) < 0) {
        int e = errno;
        TLOG("Bind setsockopt(SO_REUSEADDR) failed (%u : %s)", e, errtext(e));
        SetReason(SSR_BIND_FAILED);
        Shutdown();
        return;
    }

    char host[sockutil::HOST_MAX];
    int port = localPort;
    std::memset(&bindAddress, 0, sizeof(bindAddress));
    socklen_t length;
    if (!useIPv6) {
        auto* in = reinterpret_cast<sockaddr_in*>(&bindAddress);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_ANY);
        if (localAddress) {
            int textPort = 0;
            bool ok = sockutil::split_ipv4(localAddress, host, &textPort) && textPort >= 0 &&
                      inet_pton(AF_INET, host, &in->sin_addr) == 1;
            if (!ok) {
                TLOG("BindIPv4 \"%s\" is not a valid IPv4 address", localAddress);
                SetReason(SSR_INVALID_ADDRESS);
                Shutdown();
                return;
            }
            if (std::strchr(localAddress, ':')) port = textPort;
        }
        in->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in);
    } else {
        int one = 1;
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one)) < 0) {
            int e = errno;
            TLOG("Bind setsockopt(IPPROTO_IPV6) failed (%u : %s)", e, errtext(e));
            SetReason(SSR_BIND_FAILED);
            Shutdown();
            return;
        }
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&bindAddress);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_any;
        if (localAddress) {
            int textPort = 0;
            bool ok = sockutil::split_ipv6(localAddress, host, &textPort) && textPort >= 0 &&
                      inet_pton(AF_INET6, host, &in6->sin6_addr) == 1;
            if (!ok) {
                TLOG("BindIPv6 \"%s\" is not a valid IPv6 address", localAddress);
                SetReason(SSR_INVALID_ADDRESS);
                Shutdown();
                return;
            }
            if (std::strstr(localAddress, "]:")) port = textPort;
        }
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in6);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&bindAddress), length) < 0) {
        int e = errno;
        TLOG("Bind%s bind() failed (%u : %s)", useIPv6 ? "IPv6" : "IPv4", e, errtext(e));
        SetReason(e == EADDRINUSE ? SSR_ADDRESS_IN_USE : SSR_BIND_FAILED);
        Shutdown();
        return;
    }
    isServer = true;
    state = SST_BIND_DONE;
    Post(KIND_BIND_DONE);
}

void TCPSocket::BindDone() {
    // Keep what the system chose, so that a reopened descriptor binds the same port again.
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    char text[INET6_ADDRSTRLEN] = "";
    uint16_t port = 0;
    if (fd >= 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        bindAddress = local;
        sockutil::format_address(reinterpret_cast<sockaddr*>(&local), text, sizeof(text), &port);
    }
    if (state != SST_LISTENING) state = SST_BOUND;
    TLOG("SocketBindResult localAddr:%s localPort:%i", text, port);
    user->SocketBindResult(this, text, port);
}

void TCPSocket::GetLocalAddress(char* buffer, uint32_t size, uint16_t* port) {
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    char text[INET6_ADDRSTRLEN];
    uint16_t p = 0;
    if (fd >= 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
        sockutil::format_address(reinterpret_cast<sockaddr*>(&local), text, sizeof(text), &p) &&
        std::strlen(text) < size) {
        std::strcpy(buffer, text);
        if (port) *port = p;
        return;
    }
    if (port) *port = 0;
}

void TCPSocket::GetRemoteAddress(char* buffer, uint32_t size, uint16_t* port) {
    if (port) *port = 0;
    if (!remoteAddress) {
        if (size) buffer[0] = 0;
        return;
    }
    const char* begin = remoteAddress;
    const char* end = nullptr;
    const char* portText = nullptr;
    if (remoteAddress[0] == '[') {
        begin = remoteAddress + 1;
        end = std::strchr(begin, ']');
        if (end && end[1] == ':') portText = end + 2;
    } else {
        end = std::strchr(remoteAddress, ':');
        if (end) portText = end + 1;
    }
    size_t length = end ? static_cast<size_t>(end - begin) : std::strlen(begin);
    if (size) {
        if (length >= size) length = size - 1;
        std::memcpy(buffer, begin, length);
        buffer[length] = 0;
    }
    if (portText && port) {
        int p = sockutil::parse_port(portText);
        *port = static_cast<uint16_t>(p > 0 ? p : 0);
    }
}

void TCPSocket::Listen() {
    TLOG("Listen");
    if (shutdownRequested) return;
    if (state != SST_BIND_DONE && state != SST_BOUND)
        RAISE_ASSERT("TCPSocket::Listen socketStatus need to be SST_BIND_DONE!");
    if (::listen(fd, 128) < 0) {
        int e = errno;
        TLOG("Listen listen() failed (%u : %s)", e, errtext(e));
        SetReason(SSR_LISTEN_FAILED);
        Shutdown();
        return;
    }
    if (!iomux->FDRegister(fd, this, true)) {
        TLOG("Listen no room in the event loop");
        SetReason(SSR_LISTEN_FAILED);
        Shutdown();
        return;
    }
    RequestIoEvents(false, false);
    state = SST_LISTENING;
}

bool TCPSocket::DoAccept() {
    if (state != SST_LISTENING) return true;
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    acceptedFd = ::accept(fd, reinterpret_cast<sockaddr*>(&peer), &length);
    int e = errno;
    RequestIoEvents(true, false);
    if (acceptedFd < 0) {
        acceptedFd = -1;
        if (e == EAGAIN || e == EWOULDBLOCK || e == ECONNABORTED) return true;
        TLOG("DoAccept accept() failed (%u : %s)", e, errtext(e));
        SetReason(SSR_ACCEPT_FAILED);
        return false;
    }
    char text[INET6_ADDRSTRLEN] = "";
    uint16_t port = 0;
    sockutil::format_address(reinterpret_cast<sockaddr*>(&peer), text, sizeof(text), &port);
    state = SST_NEED_ACCEPT;
    char remote[INET6_ADDRSTRLEN + 16];
    std::snprintf(remote, sizeof(remote), std::strchr(text, ':') ? "[%s]:%u" : "%s:%u", text, port);
    std::free(remoteAddress);
    remoteAddress = strdup(remote);
    TLOG("SocketListenResult remoteAddr:%s remotePort:%i", text, port);
    user->SocketListenResult(this, text, port);
    Post(KIND_ACCEPT);
    return true;
}

void TCPSocket::Accept(USocket* remoteUser) {
    TLOG("Accept remoteUser:%08x", id(remoteUser));
    if (!isServer) RAISE_ASSERT("TCPSocket::Accept called, but socket is not initialized as server");
    if (state != SST_NEED_ACCEPT) RAISE_ASSERT("TCPSocket::Accept called, but socketStatus != SST_NEED_ACCEPT");
    state = SST_LISTENING;
    // Also when the answer comes after SocketListenResult returned: the next waiting connection
    // must be noticed again.
    RequestIoEvents(true, false);
    if (!remoteUser) {
        ::close(acceptedFd);
        acceptedFd = -1;
        return;
    }
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    char text[INET6_ADDRSTRLEN] = "";
    uint16_t port = 0;
    if (::getsockname(acceptedFd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
        sockutil::format_address(reinterpret_cast<sockaddr*>(&local), text, sizeof(text), &port);

    auto* socket = static_cast<TCPSocket*>(provider->AllocateSocket(iomux, remoteUser, log));
    socket->accepted = true;
    socket->useIPv6 = useIPv6;
    socket->state = SST_CONNECTED;
    socket->remoteAddress = remoteAddress ? strdup(remoteAddress) : nullptr;
    iomux->FDUnblock(acceptedFd);
    socket->fd = acceptedFd;
    bool registered = iomux->FDRegister(acceptedFd, socket, true);
    acceptedFd = -1;
    if (registered) {
        socket->RequestIoEvents(false, false);
    } else {
        TLOG("Accept no room in the event loop");
        socket->SetReason(SSR_SOCKET_ERROR);
        socket->Shutdown();
    }
    TLOG("SocketAcceptComplete localAddr:%s localPort:%i", text, port);
    remoteUser->SocketAcceptComplete(socket);
}

void TCPSocket::Send(const void* data, size_t length) {
    TLOG("Send len:%i", static_cast<int>(length));
    if (log->LogOn(LOG_TCP)) sendDump.Dump(log, data, length);
    if (shutdownRequested) return;
    if (isServer) RAISE_ASSERT("TCPSocket::Send called for socket that is initialized as server");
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
        TLOG("Send send() failed (%u : %s), fd:%u", e, errtext(e), fd);
        Shutdown();
        return;
    }
    if (n < 0) {
        TLOG("Send() send() returned EAGAIN - going to cache data to send it later");
        n = 0;
    } else {
        TLOG("Send() could not send all data(sended : %u, needed to send : %u, diff : %u) - going to cache data to "
             "send it later",
             static_cast<unsigned>(n), static_cast<unsigned>(length), static_cast<unsigned>(length - n));
    }
    sendQueue.push(static_cast<const uint8_t*>(data) + n, length - static_cast<size_t>(n));
}

bool TCPSocket::SendQueuedData() {
    while (!sendQueue.empty()) {
        auto& record = sendQueue.front();
        ssize_t n = ::send(fd, record.data.get() + record.offset, record.remaining, MSG_NOSIGNAL);
        int e = errno;
        RequestIoEvents(false, true);
        if (n < 0) {
            if (e == EAGAIN || e == EWOULDBLOCK) return true;
            SetReason(e == ECONNRESET ? SSR_REMOTE_CLOSED : SSR_SOCKET_ERROR);
            TLOG("SendQueuedData send() failed (%u : %s)", e, errtext(e));
            return false;
        }
        TLOG("SendQueuedData() queued data sent (%i of %i bytes)", static_cast<int>(n),
             static_cast<int>(record.remaining));
        if (static_cast<size_t>(n) < record.remaining) {
            record.offset += static_cast<size_t>(n);
            record.remaining -= static_cast<size_t>(n);
            return true;
        }
        sendQueue.pop();
        TLOG("SocketSendResult");
        user->SocketSendResult(this);
        // the user may have shut the socket down meanwhile; queued data is still sent
    }
    return true;
}

bool TCPSocket::PeekByte(bool* endOfStream) {
    uint8_t byte;
    ssize_t n = fd >= 0 ? ::recv(fd, &byte, 1, MSG_PEEK) : -1;
    if (endOfStream) *endOfStream = n == 0;
    return n == 1;
}

void TCPSocket::Recv(void* buffer, size_t length, bool partial) {
    TLOG("Recv len:%i recvPartial:%i", static_cast<int>(length), partial ? 1 : 0);
    if (isServer) RAISE_ASSERT("TCPSocket::Recv called for socket that is initialized as server");
    if (recvBuffer) RAISE_ASSERT("TCPSocket::Recv called with an already set receive buffer");
    if (!buffer) RAISE_ASSERT("TCPSocket::Recv called with NULL pointer to buffer ");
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

bool TCPSocket::ReceiveData() {
    if (!recvBuffer) {
        uint8_t byte;
        ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK);
        if (n == 0) {
            SetReason(SSR_REMOTE_CLOSED);
            return false;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            int e = errno;
            TLOG("ReceiveData recv() failed (%u : %s)", e, errtext(e));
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
        TLOG("ReceiveData recv() failed (%u : %s)", e, errtext(e));
        SetReason(SSR_SOCKET_ERROR);
        return false;
    }
    recvReceived += static_cast<size_t>(n);
    if (recvReceived == recvLength || recvPartial) {
        uint8_t* buffer = recvBuffer;
        size_t total = recvReceived;
        recvBuffer = nullptr;
        TLOG("SocketRecvResult len:%i", static_cast<int>(total));
        if (log->LogOn(LOG_TCP)) recvDump.Dump(log, buffer, total);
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

bool TCPSocket::ReadSocketError(int* error) {
    socklen_t length = sizeof(*error);
    *error = 0;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, error, &length) < 0) {
        int e = errno;
        TLOG("IoContextNotify getsockopt() failed (%u : %s)", e, errtext(e));
        return false;
    }
    return true;
}

void TCPSocket::IoContextNotify(bool read, bool write, int) {
    IoContextNotify(read, write);
}

void TCPSocket::IoContextNotify(bool read, bool write) {
    TLOG("IoContextNotify getsockopt() isError:%u isHangup:%u", isError ? 1u : 0u, isHangup ? 1u : 0u);
    // A close is waiting for its posts: nothing more to do on the descriptor.
    if (state == SST_SHUTDOWN || state == SST_CLOSED) return;
    int soError = 0;
    bool soErrorRead = false;
    if (isError) {
        soErrorRead = ReadSocketError(&soError);
        if (soErrorRead && soError) TLOG("IoContextNotify socket error (%u : %s)", soError, errtext(soError));
    }
    if (write) {
        if (state == SST_CONNECTING) {
            if (!soErrorRead) {
                if (!ReadSocketError(&soError)) {
                    DoShutdown();
                    return;
                }
                soErrorRead = true;
            }
            if (soError) {
                TLOG("IoContextNotify socket connection failed (%u : %s)", soError, errtext(soError));
                SetReason(SSR_CONNECT_FAILED);
                DoShutdown();
                return;
            }
            char text[INET6_ADDRSTRLEN] = "";
            uint16_t port = 0;
            GetLocalAddress(text, sizeof(text), &port);
            state = SST_CONNECTED;
            TLOG("SocketConnectComplete localAddr:%s localPort:%i", text, port);
            user->SocketConnectComplete(this);
            if (state != SST_CONNECTED) return;
        }
        if (!sendQueue.empty() && state == SST_CONNECTED) {
            if (!SendQueuedData()) {
                DoShutdown();
                return;
            }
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
    // Unread data keeps the connection open until it has been received.
    if (shutdownRequested || isServer || !PeekByte()) DoShutdown();
}

void TCPSocket::IoExec(void* context) {
    IoExec(static_cast<int>(reinterpret_cast<intptr_t>(context)));
}

void TCPSocket::IoExec(int kind) {
    pendingExecs--;
    switch (kind) {
    case KIND_SEND_DONE:
        TLOG("SocketSendResult");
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
        if (!DoAccept()) {
            DoShutdown();
            return;
        }
        break;
    case KIND_EMPTY_RECEIVE:
        if (recvBuffer) {
            uint8_t* buffer = recvBuffer;
            recvBuffer = nullptr;
            TLOG("SocketRecvResult len:%i", 0);
            user->SocketRecvResult(this, buffer, 0);
        }
        break;
    }
    if ((shutdownRequested || state == SST_SHUTDOWN) && pendingExecs == 0 && state != SST_CLOSED) {
        if (state == SST_SHUTDOWN || shutdownReason != SSR_NORMAL || sendQueue.empty()) DoShutdown();
    }
}

void TCPSocket::Shutdown() {
    ILOG(log, LOG_TCP, "TCPSocket::Shutdown(%08x,%08x)", id(this), id(user));
    shutdownRequested = true;
    if (state != SST_CLOSED && pendingExecs == 0) Post(KIND_SHUTDOWN);
}

void TCPSocket::DoShutdown() {
    if (pendingExecs > 0) {
        state = SST_SHUTDOWN;
        return;
    }
    state = SST_CLOSED;
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        iomux->FDClose(this);
        fd = -1;
    }
    if (acceptedFd >= 0) {
        ::close(acceptedFd);
        acceptedFd = -1;
    }
    // Data of this connection must never go out on a later one.
    sendQueue.clear();
    if (recvBuffer) {
        uint8_t* buffer = recvBuffer;
        recvBuffer = nullptr;
        TLOG("SocketRecvCanceled");
        user->SocketRecvCanceled(this, buffer);
    }
    isServer = false;
    shutdownRequested = false;
    socket_shutdown_reason_t reason = shutdownReason;
    shutdownReason = SSR_NORMAL;
    TLOG("SocketShutdown reason:%i", static_cast<int>(reason));
    user->SocketShutdown(this, reason);
}

void TCPSocket::SetQoS(int trafficClass) {
    int value;
    if (trafficClass == 1)
        value = 0x88;
    else if (trafficClass == 2)
        value = 0xB8;
    else
        return;
    if (useIPv6) {
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &value, sizeof(value)) < 0) {
            int e = errno;
            TLOG("SetQoS setsockopt(IPV6_TCLASS) failed (%u : %s)", e, errtext(e));
        }
    } else if (::setsockopt(fd, IPPROTO_IP, IP_TOS, &value, sizeof(value)) < 0) {
        int e = errno;
        TLOG("SetQoS setsockopt(IP_TOS) failed (%u : %s)", e, errtext(e));
    }
}

void TCPSocket::ReplaceUser(USocket* newUser, bool* wasAccepted, const char** remote, const char** name) {
    user = newUser;
    if (wasAccepted) *wasAccepted = accepted;
    if (remote) *remote = remoteAddress;
    if (name) *name = serverName;
}
