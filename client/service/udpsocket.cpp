#include "client/service/udpsocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>

#include "client/core/debug.h"

using sockutil::errtext;
using sockutil::id;

namespace {
const SocketTraits UDP_TRAITS = {
    .name = "UDPSocket",
    .logFlag = LOG_UDP,
    .sourceFile = __FILE__,
    .shutdownLine = "UDPSocket::Shutdown(%08x,%08x)",
};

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
    : SocketBase(iomux, user, log, provider, UDP_TRAITS) {}

UDPSocket::~UDPSocket() {
    if (state != SST_CLOSED) RAISE_ASSERT("UDPSocket::~UDPSocket deleted without waiting for SocketShutdown");
}

void UDPSocket::OpenSocket(bool v6) {
    if (state != SST_CLOSED) RAISE_ASSERT("UDPSocket::OpenSocket socket already opened");
    SOCKET_LOG("OpenSocket%s", v6 ? "IPv6" : "IPv4");
    useIPv6 = v6;
    if (!CreateDescriptor(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP, "OpenSocket socket() failed(%u : %s)"))
        return;
    // A datagram socket goes on without any of these; their failures are only logged.
    auto warn = [this](const char* step) {
        if (step) TraceFailed("OpenSocket", step);
    };
    // Every send passes MSG_NOSIGNAL; the thread's signal mask, which children inherit, stays as it is.
    warn(sockutil::make_nonblocking(fd));
    int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one)) < 0) warn("setsockopt(SO_BROADCAST)");
    warn(sockutil::set_traffic_class(fd, v6, 0xB8));
    if (v6) {
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &one, sizeof(one)) < 0)
            warn("setsockopt(IPV6_RECVPKTINFO)");
    } else if (::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof(one)) < 0) {
        warn("setsockopt(IP_PKTINFO)");
    }
}

void UDPSocket::Connect(const char* address, const char* serverName) {
    SOCKET_LOG("Connect address:%s serverName:%s", address ? address : "", serverName ? serverName : "");
    if (!OpenUnlessClosing()) return;
    char host[sockutil::HOST_MAX];
    int port = 0;
    sockutil::TargetError error = sockutil::fill_target(address, useIPv6, &connectAddress, &port, host);
    // An IPv4 host that is no address is shown alone.
    if (error == sockutil::TargetError::HOST && !useIPv6) return RefuseTarget(useIPv6, host);
    if (error != sockutil::TargetError::NONE) return RefuseTarget(useIPv6, address ? address : "");
    if (!ConnectIP(connectAddress, useIPv6, address)) {
        Shutdown();
        return;
    }
    if (state == SST_OPENED && !WatchDescriptor()) {
        SOCKET_LOG("Connect no room in the event loop");
        SetReason(SSR_OPEN_FAILED);
        Shutdown();
        return;
    }
    Post(KIND_CONNECT_DONE);
    state = SST_CONNECTED;
    connected = true;
}

bool UDPSocket::WatchDescriptor() {
    if (!iomux->FDRegister(fd, this, false)) return false;
    iomux->FDSetEvents(this, false, false);
    return true;
}

void UDPSocket::ConnectDone() {
    sockaddr_storage local{};
    if (sockutil::local_address(fd, &local)) localAddress = ipaddr_of(reinterpret_cast<sockaddr*>(&local));
    SOCKET_LOG("SocketConnectComplete");
    user->SocketConnectComplete(this);
}

bool UDPSocket::IsMulticast(const char* text) {
    SOCKET_LOG("IsMulticast (%s)", text ? text : "");
    if (!text) return false;
    in6_addr a6;
    if (inet_pton(AF_INET6, text, &a6) == 1) return a6.s6_addr[0] == 0xFF;
    in_addr a4;
    if (inet_pton(AF_INET, text, &a4) == 1) {
        auto* q = reinterpret_cast<const uint8_t*>(&a4.s_addr);
        SOCKET_LOG("IsMulticast (%s) %u.%u.%u.%u", text, q[0], q[1], q[2], q[3]);
        return q[0] >= 0xE0 && q[0] <= 0xEF;
    }
    if (debug) debug->printf("UDPSocket(%08x,%08x)::IsMulticast inet_pton failed for %s", id(this), id(user), text);
    return false;
}

void UDPSocket::Bind(const char* address, uint16_t port) {
    SOCKET_LOG("Bind localAddr:%s localPort:%i", address ? address : "", port);
    if (!OpenUnlessClosing()) return;
    if (state != SST_OPENED) RAISE_ASSERT("UDPSocket::Bind called but socketState != SST_OPENED");
    bool ok = useIPv6 ? BindIPv6(address, port) : BindIPv4(address, port);
    if (ok && !WatchDescriptor()) {
        SOCKET_LOG("Bind no room in the event loop");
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
    auto failed = [this](const char* what) {
        int e = errno;
        if (debug)
            debug->printf("UDPSocket(%08x,%08x)::Bind%s failed to %s (%u : %s)", id(this), id(user),
                          useIPv6 ? "IPv6" : "IPv4", what, e, errtext(e));
    };
    int joined = useIPv6 ? ::setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &membershipIPv6, sizeof(membershipIPv6))
                         : ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membershipIPv4, sizeof(membershipIPv4));
    if (joined < 0) {
        failed("join multicast group");
        return false;
    }
    // IP_MULTICAST_LOOP takes one byte, IPV6_MULTICAST_LOOP an int on this system.
    uint8_t loop4 = 0;
    int loop6 = 0;
    int off = useIPv6 ? ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &loop6, sizeof(loop6))
                      : ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop4, sizeof(loop4));
    if (off < 0) failed("set multicast loop off");
    return true;
}

bool UDPSocket::BindIPv4(const char* address, uint16_t port) {
    char host[sockutil::HOST_MAX] = "";
    return SplitBindAddress(address, host, &port) && BindHost(address, host, port);
}

bool UDPSocket::BindIPv6(const char* address, uint16_t port) {
    int one = 1;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one)) < 0) {
        TraceFailed("Bind", "setsockopt(IPPROTO_IPV6)");
        SetReason(SSR_BIND_FAILED);
        return false;
    }
    char host[sockutil::HOST_MAX] = "";
    return SplitBindAddress(address, host, &port) && BindHost(address, host, port);
}

bool UDPSocket::SplitBindAddress(const char* address, char (&host)[sockutil::HOST_MAX], uint16_t* port) {
    if (!address) return true;
    int textPort = 0;
    bool hasPort = false;
    bool split = useIPv6 ? sockutil::split_ipv6(address, host, &textPort, &hasPort)
                         : sockutil::split_ipv4(address, host, &textPort, &hasPort);
    if (!split || textPort < 0) {
        const char* family = useIPv6 ? "IPv6" : "IPv4";
        SOCKET_LOG("Bind%s \"%s\" is not a valid %s address", family, address, family);
        return false;
    }
    if (hasPort) *port = static_cast<uint16_t>(textPort);
    return true;
}

bool UDPSocket::BindHost(const char* address, const char* host, uint16_t port) {
    const char* family = useIPv6 ? "IPv6" : "IPv4";
    void* raw = sockutil::fill_any(&bindAddress, useIPv6, port);
    // The group itself is never bound: the receiver binds the any address with the group's port.
    multicast = IsMulticast(host);
    if (!multicast && address && inet_pton(useIPv6 ? AF_INET6 : AF_INET, host, raw) != 1) {
        SOCKET_LOG("Bind%s \"%s\" is not a valid %s address", family, address, family);
        return false;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&bindAddress), sockutil::ip_record_length(useIPv6)) < 0) {
        int e = errno;
        SOCKET_LOG("Bind%s bind() failed (%u : %s)", family, e, errtext(e));
        return false;
    }
    if (!multicast) return true;
    if (useIPv6) {
        std::memset(&membershipIPv6, 0, sizeof(membershipIPv6));
        inet_pton(AF_INET6, host, &membershipIPv6.ipv6mr_multiaddr);
        membershipIPv6.ipv6mr_interface = 0;
    } else {
        std::memset(&membershipIPv4, 0, sizeof(membershipIPv4));
        inet_pton(AF_INET, host, &membershipIPv4.imr_multiaddr);
        membershipIPv4.imr_interface.s_addr = htonl(INADDR_ANY);
    }
    return JoinGroup();
}

void UDPSocket::BindDone() {
    char text[INET6_ADDRSTRLEN] = "";
    uint16_t port = 0;
    if (sockutil::local_address(fd, &bindAddress))
        sockutil::format_address(reinterpret_cast<sockaddr*>(&bindAddress), text, sizeof(text), &port);
    if (state == SST_NEED_ACCEPT) {
        state = SST_OPENED;
        port = 0;
    } else {
        state = SST_BOUND;
    }
    NotifyBindResult(text, port);
}

void UDPSocket::GetLocalAddress(char* buffer, uint32_t size, uint16_t* port) {
    SOCKET_LOG("GetLocalAddress useIPv6=%d size=%d", useIPv6 ? 1 : 0, static_cast<int>(size));
    if (size) IPaddr::to_str(buffer, size, &localAddress, false);
    if (port) {
        *port = 0;
        sockaddr_storage local{};
        if (sockutil::local_address(fd, &local)) *port = port_of(reinterpret_cast<sockaddr*>(&local));
    }
}

void UDPSocket::DumpDatagram(const void* data, size_t length) const {
    // Each datagram is a message of its own: nothing of a field carries over to the next one.
    sockutil::DumpRedactor().Dump(log, data, length);
}

void UDPSocket::Send(const void* data, size_t length) {
    SOCKET_LOG("Send len:%i", static_cast<int>(length));
    if (log->LogOn(traits.logFlag)) DumpDatagram(data, length);
    if (shutdownRequested || state == SST_CLOSED) return;
    if (::send(fd, data, length, MSG_NOSIGNAL) < 0) {
        int e = errno;
        SOCKET_LOG("Send send() failed (%u : %s), fd:%u", e, errtext(e), fd);
    }
    Post(KIND_SEND_DONE);
}

void UDPSocket::SendTo(const void* data, size_t length, IPaddr destination, uint16_t port) {
    sockaddr_storage to{};
    if (useIPv6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&to);
        in6->sin6_family = AF_INET6;
        std::memcpy(&in6->sin6_addr, destination.b, 16);
        in6->sin6_port = htons(port);
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&to);
        in->sin_family = AF_INET;
        std::memcpy(&in->sin_addr, destination.b + 12, 4);
        in->sin_port = htons(port);
    }
    if (log->LogOn(traits.logFlag) && debug) {
        char dst[64], src[100];
        IPaddr::to_str(dst, sizeof(dst), &destination, true);
        uint16_t srcPort = 0;
        src[0] = 0;
        GetLocalAddress(src, sizeof(src), &srcPort);
        debug->printf("UDPSocket(%08x,%08x)::SendTo len:%i dst-addr:%s:%u src-addr:%s:%u", id(this), id(user),
                      static_cast<int>(length), dst, port, src, srcPort);
        DumpDatagram(data, length);
    }
    if (shutdownRequested || state == SST_CLOSED) return;
    if (::sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                 sockutil::ip_record_length(useIPv6)) < 0) {
        int e = errno;
        SOCKET_LOG("SendTo sendto() failed (%u : %s), fd:%u", e, errtext(e), fd);
    }
    Post(KIND_SEND_DONE);
}

void UDPSocket::Recv(void* buffer, size_t length, bool recvPartial) {
    SOCKET_LOG("Recv len:%i recvPartial:%i", static_cast<int>(length), recvPartial ? 1 : 0);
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
    msg.msg_namelen = sockutil::ip_record_length(useIPv6);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t n = ::recvmsg(fd, &msg, 0);
    if (n < 0) {
        // No datagram yet (or an error): the receive stays pending until the next one.
        iomux->FDSetEvents(this, true, false);
        return;
    }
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
    if (log->LogOn(traits.logFlag)) {
        char text[64];
        IPaddr::to_str(text, sizeof(text), &from, true);
        Trace("SocketRecvFromResult len:%i addr:%s:%u", static_cast<int>(n), text, fromPort);
        DumpDatagram(buffer, static_cast<size_t>(n));
    }
    if (connected)
        user->SocketRecvResult(this, buffer, static_cast<size_t>(n));
    else
        user->SocketRecvFromResult(this, buffer, static_cast<size_t>(n), from, fromPort);
}

void UDPSocket::IoContextNotify(bool read, bool) {
    if (read) ReceiveData();
    if (isError && fd >= 0) {
        int error = 0;
        if (sockutil::read_socket_error(fd, &error)) {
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

void UDPSocket::IoExec(int kind) {
    pendingExecs--;
    switch (kind) {
    case KIND_SEND_DONE:
        ReportSent();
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
    if (CloseDue()) DoShutdown();
}

void UDPSocket::DoShutdown() {
    if (!CloseNow()) return;
    sockutil::close_descriptor(iomux, this);
    CancelReceive();
    ReportShutdown();
}

void UDPSocket::SetQoS(int trafficClass) {
    int value = trafficClass == 2 ? 0xB8 : trafficClass == 1 ? 0x88 : 0x68;
    if (const char* step = sockutil::set_traffic_class(fd, useIPv6, value)) TraceFailed("SetQoS", step);
}
