#include "client/service/tcpsocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include "client/core/debug.h"

using sockutil::errtext;

namespace {
const StreamTraits TCP_TRAITS = {
    .socket =
        {
            .name = "TCPSocket",
            .logFlag = LOG_TCP,
            .sourceFile = __FILE__,
            .shutdownLine = "TCPSocket::Shutdown(%08x,%08x)",
        },
    .listenState = "TCPSocket::Listen socketStatus need to be SST_BIND_DONE!",
    .acceptNotServer = "TCPSocket::Accept called, but socket is not initialized as server",
    .acceptNotWaiting = "TCPSocket::Accept called, but socketStatus != SST_NEED_ACCEPT",
    .sendOnServer = "TCPSocket::Send called for socket that is initialized as server",
    .recvOnServer = "TCPSocket::Recv called for socket that is initialized as server",
    .recvPending = "TCPSocket::Recv called with an already set receive buffer",
    .recvNull = "TCPSocket::Recv called with NULL pointer to buffer ",
    .listenFailed = "Listen listen() failed (%u : %s)",
    .acceptFailed = "DoAccept accept() failed (%u : %s)",
    .sendFailed = "Send send() failed (%u : %s), fd:%u",
    .sendQueuedFailed = "SendQueuedData send() failed (%u : %s)",
    .recvFailed = "ReceiveData recv() failed (%u : %s)",
    .queuedSent = "SendQueuedData() queued data sent (%i of %i bytes)",
    .keepAll = "Send() send() returned EAGAIN - going to cache data to send it later",
    .keepRest = "Send() could not send all data(sended : %u, needed to send : %u, diff : %u) - going to cache data to "
                "send it later",
    .keepLinesPlain = false,
    .postedAcceptFailureCloses = true,
};
} // namespace

TCPSocket::TCPSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, ISocketProvider* provider)
    : StreamSocket(iomux, user, log, provider, TCP_TRAITS) {}

TCPSocket::~TCPSocket() {
    if (state != SST_CLOSED) RAISE_ASSERT("TCPSocket::~TCPSocket deleted without waiting for SocketShutdown");
    std::free(remoteAddress);
    std::free(serverName);
}

void TCPSocket::OpenSocket(bool v6) {
    if (state != SST_CLOSED) RAISE_ASSERT("TCPSocket::OpenSocket socket already opened");
    useIPv6 = v6;
    if (!CreateDescriptor(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, "OpenSocket socket() failed(%u : %s)"))
        return;
    if (const char* step = sockutil::make_nonblocking(fd)) return OpenFailed(step);
    int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one)) < 0)
        return OpenFailed("setsockopt(SO_KEEPALIVE)");
    int count = 10, idle = 30, interval = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count)) < 0)
        TraceFailed("OpenSocket", "setsockopt(TCP_KEEPCNT)");
    if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) < 0)
        TraceFailed("OpenSocket", "setsockopt(TCP_KEEPIDLE)");
    if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval)) < 0)
        TraceFailed("OpenSocket", "setsockopt(TCP_KEEPINTVL)");
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) < 0) return OpenFailed("setsockopt(TCP_NODELAY)");
    // Every send passes MSG_NOSIGNAL; the thread's signal mask, which children inherit, stays as it is.
}

void TCPSocket::Connect(const char* address, const char* name) {
    SOCKET_LOG("Connect address:%s serverName:%s", address ? address : "", name ? name : "");
    if (!OpenUnlessClosing()) return;
    if (state != SST_OPENED) RAISE_ASSERT("TCPSocket::Connect called, but socketState != SST_OPENED");

    std::free(remoteAddress);
    remoteAddress = address ? strdup(address) : nullptr;
    std::free(serverName);
    serverName = name ? strdup(name) : nullptr;

    char host[sockutil::HOST_MAX];
    int port = 0;
    sockaddr_storage connectAddress{};
    if (sockutil::fill_target(address, useIPv6, &connectAddress, &port, host) != sockutil::TargetError::NONE ||
        port == 0)
        return RefuseTarget(useIPv6, address ? address : "");
    if (!ConnectIP(connectAddress, useIPv6, address)) {
        Shutdown();
        return;
    }
    if (Watch("Connect", SSR_CONNECT_FAILED)) state = SST_CONNECTING;
}

bool TCPSocket::ReportConnected() {
    char text[INET6_ADDRSTRLEN] = "";
    uint16_t port = 0;
    GetLocalAddress(text, sizeof(text), &port);
    state = SST_CONNECTED;
    SOCKET_LOG("SocketConnectComplete localAddr:%s localPort:%i", text, port);
    user->SocketConnectComplete(this);
    // The user may have ended the connection meanwhile.
    return state == SST_CONNECTED;
}

void TCPSocket::Bind(const char* localAddress, uint16_t localPort) {
    Bind(localAddress, localPort, true);
}

void TCPSocket::Bind(const char* localAddress, uint16_t localPort, bool reuseAddr) {
    SOCKET_LOG("Bind localAddr:%s localPort:%u reuseAddr=%u", localAddress ? localAddress : "", localPort,
               reuseAddr ? 1u : 0u);
    if (!OpenUnlessClosing()) return;
    if (state != SST_OPENED) RAISE_ASSERT("TCPSocket::Bind called but socketState != SST_OPENED");

    // Only SO_REUSEADDR: on this system SO_REUSEPORT would let another socket of the same user
    // bind the same port and take our connections.
    int reuse = reuseAddr ? 1 : 0;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) < 0) {
        TraceFailed("Bind", "setsockopt(SO_REUSEADDR)");
        SetReason(SSR_BIND_FAILED);
        Shutdown();
        return;
    }

    int one = 1;
    if (useIPv6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one)) < 0) {
        TraceFailed("Bind", "setsockopt(IPPROTO_IPV6)");
        SetReason(SSR_BIND_FAILED);
        Shutdown();
        return;
    }
    char host[sockutil::HOST_MAX] = "";
    int port = localPort;
    bool valid = true;
    if (localAddress) {
        int textPort = 0;
        bool hasPort = false;
        valid = (useIPv6 ? sockutil::split_ipv6(localAddress, host, &textPort)
                         : sockutil::split_ipv4(localAddress, host, &textPort, &hasPort)) &&
                textPort >= 0;
        // An IPv6 text names its port after "]:", wherever that stands.
        if (useIPv6) hasPort = std::strstr(localAddress, "]:") != nullptr;
        if (valid && hasPort) port = textPort;
    }
    // The any address of the family unless the text names one.
    void* raw = sockutil::fill_any(&BindRecord(), useIPv6, static_cast<uint16_t>(port));
    if (localAddress && (!valid || inet_pton(useIPv6 ? AF_INET6 : AF_INET, host, raw) != 1)) {
        const char* family = useIPv6 ? "IPv6" : "IPv4";
        SOCKET_LOG("Bind%s \"%s\" is not a valid %s address", family, localAddress, family);
        SetReason(SSR_INVALID_ADDRESS);
        Shutdown();
        return;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&BindRecord()), sockutil::ip_record_length(useIPv6)) < 0) {
        int e = errno;
        SOCKET_LOG("Bind%s bind() failed (%u : %s)", useIPv6 ? "IPv6" : "IPv4", e, errtext(e));
        SetReason(e == EADDRINUSE ? SSR_ADDRESS_IN_USE : SSR_BIND_FAILED);
        Shutdown();
        return;
    }
    isServer = true;
    state = SST_BIND_DONE;
    Post(KIND_BIND_DONE);
}

sockaddr_storage& TCPSocket::BindRecord() {
    if (!bindAddress) bindAddress = std::make_unique<sockaddr_storage>();
    return *bindAddress;
}

void TCPSocket::BoundAddress(char* text, size_t size, uint16_t* port) {
    // Keep what the system chose, so that a reopened descriptor binds the same port again.
    sockaddr_storage local{};
    if (!sockutil::local_address(fd, &local)) return;
    BindRecord() = local;
    sockutil::format_address(reinterpret_cast<sockaddr*>(&local), text, size, port);
}

void TCPSocket::GetLocalAddress(char* buffer, uint32_t size, uint16_t* port) {
    sockaddr_storage local{};
    char text[INET6_ADDRSTRLEN];
    uint16_t p = 0;
    if (sockutil::local_address(fd, &local) &&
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

const char* TCPSocket::AcceptedPeer(const sockaddr_storage& peer, char* text, size_t size, uint16_t* port) {
    sockutil::format_address(reinterpret_cast<const sockaddr*>(&peer), text, size, port);
    char remote[INET6_ADDRSTRLEN + 16];
    std::snprintf(remote, sizeof(remote), std::strchr(text, ':') ? "[%s]:%u" : "%s:%u", text, *port);
    std::free(remoteAddress);
    remoteAddress = strdup(remote);
    return text;
}

void TCPSocket::Accepted(StreamSocket* made, USocket*) {
    auto* socket = static_cast<TCPSocket*>(made);
    socket->accepted = true;
    socket->useIPv6 = useIPv6;
    socket->remoteAddress = remoteAddress ? strdup(remoteAddress) : nullptr;
    sockaddr_storage local{};
    char text[INET6_ADDRSTRLEN] = "";
    uint16_t port = 0;
    if (sockutil::local_address(socket->fd, &local))
        sockutil::format_address(reinterpret_cast<sockaddr*>(&local), text, sizeof(text), &port);
    SOCKET_LOG("SocketAcceptComplete localAddr:%s localPort:%i", text, port);
}

void TCPSocket::SetQoS(int trafficClass) {
    int value;
    if (trafficClass == 1)
        value = 0x88;
    else if (trafficClass == 2)
        value = 0xB8;
    else
        return;
    if (const char* step = sockutil::set_traffic_class(fd, useIPv6, value)) TraceFailed("SetQoS", step);
}

void TCPSocket::ReplaceUser(USocket* newUser, bool* wasAccepted, const char** remote, const char** name) {
    user = newUser;
    if (wasAccepted) *wasAccepted = accepted;
    if (remote) *remote = remoteAddress;
    if (name) *name = serverName;
}
