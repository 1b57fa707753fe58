#include "client/service/udpsocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "client/core/debug.h"
#include "client/service/socket_util.h"

using sockutil::errtext;
using sockutil::id;

#define ULOG(fmt, ...) ILOG(log, LOG_UDP, "UDPSocket(%08x,%08x)::" fmt, id(this), id(user) __VA_OPT__(, ) __VA_ARGS__)

namespace {
IPaddr ipaddr_of(const sockaddr* sa) {
    IPaddr a;
    if (sa->sa_family == AF_INET6) {
        std::memcpy(a.b, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
    } else if (sa->sa_family == AF_INET) {
        a.b[10] = a.b[11] = 0xff;
        std::memcpy(a.b + 12, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
    }
    return a;
}

uint16_t port_of(const sockaddr* sa) {
    if (sa->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_port);
    if (sa->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(sa)->sin_port);
    return 0;
}
} // namespace

UDPSocket::UDPSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, ISocketProvider* provider)
    : iomux(iomux), user(user), log(log ? log : sockutil::silent_log()), provider(provider) {}

UDPSocket::~UDPSocket() {
    if (state != SST_CLOSED) RAISE_ASSERT("UDPSocket::~UDPSocket deleted without waiting for SocketShutdown");
}

void UDPSocket::Post(Kind kind) {
    pendingExecs++;
    iomux->SetExec(this, reinterpret_cast<void*>(static_cast<intptr_t>(kind)));
}

void UDPSocket::OpenSocket(bool v6) {
    if (state != SST_CLOSED) RAISE_ASSERT("UDPSocket::OpenSocket socket already opened");
    ULOG("OpenSocket%s", v6 ? "IPv6" : "IPv4");
    useIPv6 = v6;
    int s = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s < 0) {
        int e = errno;
        ULOG("OpenSocket socket() failed(%u : %s)", e, errtext(e));
        shutdownReason = SSR_OPEN_FAILED;
        Shutdown();
        return;
    }
    fd = s;
    isError = false;
    isHangup = false;
    state = SST_OPENED;

    auto warn = [this](const char* what) {
        int e = errno;
        ULOG("OpenSocket %s failed (%u : %s)", what, e, errtext(e));
    };
    int one = 1;
    ::ioctl(fd, FIONBIO, &one);
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        warn("fcntl(F_GETFL)");
    else if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        warn("fcntl(F_SETFL)");
    // Sends pass MSG_NOSIGNAL; the blocked signal covers any other path.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    int r = pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (r != 0) {
        errno = r;
        warn("sigprocmask(SIG_BLOCK)");
    }
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one)) < 0) warn("setsockopt(SO_BROADCAST)");
    int trafficClass = 0xB8;
    if (v6) {
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &trafficClass, sizeof(trafficClass)) < 0)
            warn("setsockopt(IPV6_TCLASS)");
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &one, sizeof(one)) < 0)
            warn("setsockopt(IPV6_RECVPKTINFO)");
    } else {
        if (::setsockopt(fd, IPPROTO_IP, IP_TOS, &trafficClass, sizeof(trafficClass)) < 0) warn("setsockopt(IP_TOS)");
        if (::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof(one)) < 0) warn("setsockopt(IP_PKTINFO)");
    }
}

void UDPSocket::Connect(const char* address, const char* serverName) {
    ULOG("Connect address:%s serverName:%s", address ? address : "", serverName ? serverName : "");
    if (state == SST_CLOSED && !shutdownRequested) OpenSocket(useIPv6);
    if (shutdownRequested) {
        if (pendingExecs == 0) {
            state = SST_SHUTDOWN;
            Shutdown();
        }
        return;
    }
    char host[sockutil::HOST_MAX];
    int port = 0;
    bool ok = address != nullptr;
    std::memset(&connectAddress, 0, sizeof(connectAddress));
    socklen_t length;
    if (!useIPv6) {
        auto* in = reinterpret_cast<sockaddr_in*>(&connectAddress);
        in->sin_family = AF_INET;
        ok = ok && sockutil::split_ipv4(address, host, &port) && port >= 0;
        if (ok && inet_pton(AF_INET, host, &in->sin_addr) != 1) {
            ULOG("ConnectIPv4 \"%s\" is not a valid IPv4 address", host);
            ok = false;
        } else if (!ok) {
            ULOG("ConnectIPv4 \"%s\" is not a valid IPv4 address", address ? address : "");
        }
        in->sin_port = htons(static_cast<uint16_t>(port > 0 ? port : 0));
        length = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&connectAddress);
        in6->sin6_family = AF_INET6;
        ok = ok && sockutil::split_ipv6(address, host, &port) && port >= 0 &&
             inet_pton(AF_INET6, host, &in6->sin6_addr) == 1;
        if (!ok) ULOG("ConnectIPv6 \"%s\" is not a valid IPv6 address", address ? address : "");
        in6->sin6_port = htons(static_cast<uint16_t>(port > 0 ? port : 0));
        length = sizeof(sockaddr_in6);
    }
    if (ok && ::connect(fd, reinterpret_cast<sockaddr*>(&connectAddress), length) < 0 && errno != EINPROGRESS) {
        int e = errno;
        ULOG("Connect%s address:%s connect() failed (%u : %s)", useIPv6 ? "IPv6" : "IPv4", address, e, errtext(e));
        if (shutdownReason == SSR_NORMAL) shutdownReason = SSR_CONNECT_FAILED;
        Shutdown();
        return;
    }
    if (!ok) {
        if (shutdownReason == SSR_NORMAL) shutdownReason = SSR_INVALID_ADDRESS;
        Shutdown();
        return;
    }
    if (state == SST_OPENED && !iomux->FDRegister(fd, this, false)) {
        ULOG("Connect no room in the event loop");
        if (shutdownReason == SSR_NORMAL) shutdownReason = SSR_OPEN_FAILED;
        Shutdown();
        return;
    }
    Post(KIND_CONNECT_DONE);
    state = SST_CONNECTED;
    connected = true;
}

void UDPSocket::ConnectDone() {
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    if (fd >= 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
        localAddress = ipaddr_of(reinterpret_cast<sockaddr*>(&local));
    ULOG("SocketConnectComplete");
    user->SocketConnectComplete(this);
}

bool UDPSocket::IsMulticast(const char* text) {
    ULOG("IsMulticast (%s)", text ? text : "");
    if (!text) return false;
    in6_addr a6;
    if (inet_pton(AF_INET6, text, &a6) == 1) return a6.s6_addr[0] == 0xFF;
    in_addr a4;
    if (inet_pton(AF_INET, text, &a4) == 1) {
        auto* q = reinterpret_cast<const uint8_t*>(&a4.s_addr);
        ULOG("IsMulticast (%s) %u.%u.%u.%u", text, q[0], q[1], q[2], q[3]);
        return q[0] >= 0xE0 && q[0] <= 0xEF;
    }
    if (debug) debug->printf("UDPSocket(%08x,%08x)::IsMulticast inet_pton failed for %s", id(this), id(user), text);
    return false;
}

void UDPSocket::Bind(const char* address, uint16_t port) {
    ULOG("Bind localAddr:%s localPort:%i", address ? address : "", port);
    if (state == SST_CLOSED && !shutdownRequested) OpenSocket(useIPv6);
    if (shutdownRequested) {
        if (pendingExecs == 0) {
            state = SST_SHUTDOWN;
            Shutdown();
        }
        return;
    }
    if (state != SST_OPENED) RAISE_ASSERT("UDPSocket::Bind called but socketState != SST_OPENED");
    bool ok = useIPv6 ? BindIPv6(address, port) : BindIPv4(address, port);
    if (ok && !iomux->FDRegister(fd, this, false)) {
        ULOG("Bind no room in the event loop");
        ok = false;
    }
    if (ok) {
        state = SST_BIND_DONE;
    } else {
        if (debug) debug->printf("UDPSocket(%x)::Bind failed: %d on Port %d", id(this), 0, port);
        state = SST_NEED_ACCEPT; // marks the failed bind for the bind-done post
    }
    Post(KIND_BIND_DONE);
}

bool UDPSocket::JoinGroup() {
    if (!useIPv6) {
        if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membershipIPv4, sizeof(membershipIPv4)) < 0) {
            int e = errno;
            if (debug)
                debug->printf("UDPSocket(%08x,%08x)::BindIPv4 failed to join multicast group (%u : %s)", id(this),
                              id(user), e, errtext(e));
            return false;
        }
        uint8_t loop = 0;
        if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop)) < 0) {
            int e = errno;
            if (debug)
                debug->printf("UDPSocket(%08x,%08x)::BindIPv4 failed to set multicast loop off (%u : %s)", id(this),
                              id(user), e, errtext(e));
        }
        return true;
    }
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &membershipIPv6, sizeof(membershipIPv6)) < 0) {
        int e = errno;
        if (debug)
            debug->printf("UDPSocket(%08x,%08x)::BindIPv6 failed to join multicast group (%u : %s)", id(this), id(user),
                          e, errtext(e));
        return false;
    }
    // IPV6_MULTICAST_LOOP takes an int on this system.
    int loop = 0;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &loop, sizeof(loop)) < 0) {
        int e = errno;
        if (debug)
            debug->printf("UDPSocket(%08x,%08x)::BindIPv6 failed to set multicast loop off (%u : %s)", id(this),
                          id(user), e, errtext(e));
    }
    return true;
}

bool UDPSocket::BindIPv4(const char* address, uint16_t port) {
    char host[sockutil::HOST_MAX] = "";
    if (address) {
        int textPort = 0;
        if (!sockutil::split_ipv4(address, host, &textPort) || textPort < 0) {
            ULOG("BindIPv4 \"%s\" is not a valid IPv4 address", address);
            return false;
        }
        if (std::strchr(address, ':')) port = static_cast<uint16_t>(textPort);
    }
    std::memset(&bindAddress, 0, sizeof(bindAddress));
    auto* in = reinterpret_cast<sockaddr_in*>(&bindAddress);
    in->sin_family = AF_INET;
    multicast = IsMulticast(host);
    if (multicast || !address) {
        in->sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (inet_pton(AF_INET, host, &in->sin_addr) != 1) {
        ULOG("BindIPv4 \"%s\" is not a valid IPv4 address", address);
        return false;
    }
    in->sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(in), sizeof(sockaddr_in)) < 0) {
        int e = errno;
        ULOG("BindIPv4 bind() failed (%u : %s)", e, errtext(e));
        return false;
    }
    if (multicast) {
        std::memset(&membershipIPv4, 0, sizeof(membershipIPv4));
        inet_pton(AF_INET, host, &membershipIPv4.imr_multiaddr);
        membershipIPv4.imr_interface.s_addr = htonl(INADDR_ANY);
        return JoinGroup();
    }
    return true;
}

bool UDPSocket::BindIPv6(const char* address, uint16_t port) {
    int one = 1;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one)) < 0) {
        int e = errno;
        ULOG("Bind setsockopt(IPPROTO_IPV6) failed (%u : %s)", e, errtext(e));
        if (shutdownReason == SSR_NORMAL) shutdownReason = SSR_BIND_FAILED;
        return false;
    }
    char host[sockutil::HOST_MAX] = "";
    if (address) {
        const char* open = std::strchr(address, '[');
        const char* begin = open ? open + 1 : address;
        const char* close = std::strchr(begin, ']');
        size_t length = close ? static_cast<size_t>(close - begin) : std::strlen(begin);
        if (length >= sizeof(host)) {
            ULOG("BindIPv6 \"%s\" is not a valid IPv6 address", address);
            return false;
        }
        std::memcpy(host, begin, length);
        host[length] = 0;
        if (close && close[1] == ':') {
            int textPort = sockutil::parse_port(close + 2);
            if (textPort < 0) {
                ULOG("BindIPv6 \"%s\" is not a valid IPv6 address", address);
                return false;
            }
            port = static_cast<uint16_t>(textPort);
        }
    }
    std::memset(&bindAddress, 0, sizeof(bindAddress));
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&bindAddress);
    in6->sin6_family = AF_INET6;
    multicast = IsMulticast(host);
    if (multicast || !address) {
        in6->sin6_addr = in6addr_any;
    } else if (inet_pton(AF_INET6, host, &in6->sin6_addr) != 1) {
        ULOG("BindIPv6 \"%s\" is not a valid IPv6 address", address);
        return false;
    }
    in6->sin6_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(in6), sizeof(sockaddr_in6)) < 0) {
        int e = errno;
        ULOG("BindIPv6 bind() failed (%u : %s)", e, errtext(e));
        return false;
    }
    if (multicast) {
        std::memset(&membershipIPv6, 0, sizeof(membershipIPv6));
        inet_pton(AF_INET6, host, &membershipIPv6.ipv6mr_multiaddr);
        membershipIPv6.ipv6mr_interface = 0;
        return JoinGroup();
    }
    return true;
}

void UDPSocket::BindDone() {
    socklen_t length = sizeof(bindAddress);
    char text[INET6_ADDRSTRLEN] = "";
    uint16_t port = 0;
    if (fd >= 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&bindAddress), &length) == 0)
        sockutil::format_address(reinterpret_cast<sockaddr*>(&bindAddress), text, sizeof(text), &port);
    if (state == SST_NEED_ACCEPT) {
        state = SST_OPENED;
        port = 0;
    } else {
        state = SST_BOUND;
    }
    NotifyBindResult(text, port);
}

void UDPSocket::NotifyBindResult(const char* address, uint16_t port) {
    ULOG("SocketBindResult localAddr:%s localPort:%i", address, port);
    user->SocketBindResult(this, address, port);
}

void UDPSocket::NotifyShutdown(socket_shutdown_reason_t reason) {
    ULOG("SocketShutdown reason:%i", static_cast<int>(reason));
    user->SocketShutdown(this, reason);
}

void UDPSocket::GetLocalAddress(char* buffer, uint32_t size, uint16_t* port) {
    ULOG("GetLocalAddress useIPv6=%d size=%d", useIPv6 ? 1 : 0, static_cast<int>(size));
    if (size) IPaddr::to_str(buffer, size, &localAddress, false);
    if (port) {
        *port = 0;
        sockaddr_storage local{};
        socklen_t length = sizeof(local);
        if (fd >= 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
            *port = port_of(reinterpret_cast<sockaddr*>(&local));
    }
}

void UDPSocket::Send(const void* data, size_t length) {
    ULOG("Send len:%i", static_cast<int>(length));
    if (log->LogOn(LOG_UDP) && debug) debug->HexDump(log->GetAppName(), log->GetAppDomain(), data, length);
    if (shutdownRequested || state == SST_CLOSED) return;
    if (::send(fd, data, length, MSG_NOSIGNAL) < 0) {
        int e = errno;
        ULOG("Send send() failed (%u : %s), fd:%u", e, errtext(e), fd);
    }
    Post(KIND_SEND_DONE);
}

void UDPSocket::SendTo(const void* data, size_t length, IPaddr destination, uint16_t port) {
    sockaddr_storage to{};
    socklen_t toLength;
    if (useIPv6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&to);
        in6->sin6_family = AF_INET6;
        std::memcpy(&in6->sin6_addr, destination.b, 16);
        in6->sin6_port = htons(port);
        toLength = sizeof(sockaddr_in6);
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&to);
        in->sin_family = AF_INET;
        std::memcpy(&in->sin_addr, destination.b + 12, 4);
        in->sin_port = htons(port);
        toLength = sizeof(sockaddr_in);
    }
    if (log->LogOn(LOG_UDP) && debug) {
        char dst[64], src[100];
        IPaddr::to_str(dst, sizeof(dst), &destination, true);
        uint16_t srcPort = 0;
        src[0] = 0;
        GetLocalAddress(src, sizeof(src), &srcPort);
        debug->printf("UDPSocket(%08x,%08x)::SendTo len:%i dst-addr:%s:%u src-addr:%s:%u", id(this), id(user),
                      static_cast<int>(length), dst, port, src, srcPort);
        debug->HexDumpData(data, length);
    }
    if (shutdownRequested || state == SST_CLOSED) return;
    if (::sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), toLength) < 0) {
        int e = errno;
        ULOG("SendTo sendto() failed (%u : %s), fd:%u", e, errtext(e), fd);
    }
    Post(KIND_SEND_DONE);
}

void UDPSocket::Recv(void* buffer, size_t length, bool recvPartial) {
    ULOG("Recv len:%i recvPartial:%i", static_cast<int>(length), recvPartial ? 1 : 0);
    if (recvBuffer) RAISE_ASSERT("UDPSocket::Recv called with an already set receive buffer");
    if (!buffer) RAISE_ASSERT("UDPSocket::Recv called with NULL pointer to buffer ");
    recvBuffer = static_cast<uint8_t*>(buffer);
    recvLength = length;
    if (shutdownRequested || state == SST_CLOSED) return;
    Post(KIND_RECEIVE);
}

void UDPSocket::ReceiveData() {
    if (!recvBuffer || fd < 0) return;
    sockaddr_storage source{};
    alignas(cmsghdr) uint8_t control[1024];
    iovec iov{recvBuffer, recvLength};
    msghdr msg{};
    msg.msg_name = &source;
    msg.msg_namelen = useIPv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t n = ::recvmsg(fd, &msg, 0);
    if (n < 0) return; // no datagram yet (or an error): the receive stays pending
    uint8_t* buffer = recvBuffer;
    recvBuffer = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
            in6_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof(info));
            std::memcpy(localAddress.b, &info.ipi6_addr, 16);
        } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof(info));
            localAddress = IPaddr{};
            localAddress.b[10] = localAddress.b[11] = 0xff;
            std::memcpy(localAddress.b + 12, &info.ipi_addr, 4);
        }
    }
    IPaddr from = ipaddr_of(reinterpret_cast<sockaddr*>(&source));
    uint16_t fromPort = port_of(reinterpret_cast<sockaddr*>(&source));
    if (log->LogOn(LOG_UDP)) {
        char text[64];
        IPaddr::to_str(text, sizeof(text), &from, true);
        ULOG("SocketRecvFromResult len:%i addr:%s:%u", static_cast<int>(n), text, fromPort);
        if (debug) debug->HexDump(log->GetAppName(), log->GetAppDomain(), buffer, static_cast<size_t>(n));
    }
    if (connected)
        user->SocketRecvResult(this, buffer, static_cast<size_t>(n));
    else
        user->SocketRecvFromResult(this, buffer, static_cast<size_t>(n), from, fromPort);
}

void UDPSocket::IoContextNotify(bool read, bool write, int) {
    IoContextNotify(read, write);
}

void UDPSocket::IoContextNotify(bool read, bool) {
    if (read) ReceiveData();
    if (isError && fd >= 0) {
        int error = 0;
        socklen_t length = sizeof(error);
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0) {
            if (debug)
                debug->printf("UDPSocket(%08x,%08x)::IoContextNotify socket error (%u : %s)", id(this), id(user), error,
                              errtext(error));
        } else {
            int e = errno;
            if (debug)
                debug->printf("UDPSocket(%08x,%08x)::IoContextNotify getsockopt() failed (%u : %s)", id(this), id(user),
                              e, errtext(e));
        }
        // The datagram socket keeps running; report each error once.
        isError = false;
    }
}

void UDPSocket::IoExec(void* context) {
    IoExec(static_cast<int>(reinterpret_cast<intptr_t>(context)));
}

void UDPSocket::IoExec(int kind) {
    pendingExecs--;
    switch (kind) {
    case KIND_SEND_DONE:
        ULOG("SocketSendResult");
        user->SocketSendResult(this);
        break;
    case KIND_RECEIVE:
        ReceiveData();
        break;
    case KIND_BIND_DONE:
        BindDone();
        break;
    case KIND_CONNECT_DONE:
        ConnectDone();
        break;
    case KIND_SHUTDOWN:
        break;
    }
    if ((shutdownRequested || state == SST_SHUTDOWN) && pendingExecs == 0 && state != SST_CLOSED) DoShutdown();
}

void UDPSocket::Shutdown() {
    ILOG(log, LOG_UDP, "UDPSocket::Shutdown(%08x,%08x)", id(this), id(user));
    shutdownRequested = true;
    if (state != SST_CLOSED && pendingExecs == 0) Post(KIND_SHUTDOWN);
}

void UDPSocket::DoShutdown() {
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
    if (recvBuffer) {
        uint8_t* buffer = recvBuffer;
        recvBuffer = nullptr;
        ULOG("SocketRecvCanceled");
        user->SocketRecvCanceled(this, buffer);
    }
    shutdownRequested = false;
    socket_shutdown_reason_t reason = shutdownReason;
    shutdownReason = SSR_NORMAL;
    NotifyShutdown(reason);
}

void UDPSocket::SetQoS(int trafficClass) {
    int value = trafficClass == 2 ? 0xB8 : trafficClass == 1 ? 0x88 : 0x68;
    if (useIPv6) {
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &value, sizeof(value)) < 0) {
            int e = errno;
            ULOG("SetQoS setsockopt(IPV6_TCLASS) failed (%u : %s)", e, errtext(e));
        }
    } else if (::setsockopt(fd, IPPROTO_IP, IP_TOS, &value, sizeof(value)) < 0) {
        int e = errno;
        ULOG("SetQoS setsockopt(IP_TOS) failed (%u : %s)", e, errtext(e));
    }
}

void UDPSocket::ReplaceUser(USocket* newUser, bool*, const char**, const char**) {
    user = newUser;
}
