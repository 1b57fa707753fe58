#include "platform/peerowner/peer_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace peerowner {

namespace {

// "0100007F:A022" as printed by the kernel: the address as raw 32-bit words in hex, then the port.
bool ParseEndpoint(const std::string& text, size_t length, TcpEndpoint& endpoint) {
    size_t colon = text.find(':');
    if (colon != length * 2 || text.size() != colon + 5) return false;
    endpoint.length = length;
    for (size_t word = 0; word < length / 4; ++word) {
        uint32_t value = 0;
        try {
            size_t used = 0;
            value = static_cast<uint32_t>(std::stoul(text.substr(word * 8, 8), &used, 16));
            if (used != 8) return false;
        } catch (const std::exception&) {
            return false;
        }
        std::memcpy(endpoint.address.data() + word * 4, &value, 4);
    }
    try {
        size_t used = 0;
        unsigned long port = std::stoul(text.substr(colon + 1), &used, 16);
        if (used != 4) return false;
        endpoint.port = static_cast<uint16_t>(port);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool Same(const TcpEndpoint& first, const TcpEndpoint& second) {
    return first.length == second.length && first.port == second.port &&
           std::memcmp(first.address.data(), second.address.data(), first.length) == 0;
}

TcpEndpoint Mapped(const TcpEndpoint& v4) {
    TcpEndpoint v6;
    v6.length = v4.length ? 16 : 0;
    v6.port = v4.port;
    v6.address[10] = 0xff;
    v6.address[11] = 0xff;
    std::memcpy(v6.address.data() + 12, v4.address.data(), 4);
    return v6;
}

// remote of length 0: only its port has to match.
std::optional<uid_t> Search(const std::string& table, size_t length, const TcpEndpoint& local,
                            const TcpEndpoint& remote) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, localText, remoteText, state, queues, timer, retransmits;
        long long uid = -1;
        if (!(fields >> slot >> localText >> remoteText >> state >> queues >> timer >> retransmits >> uid)) continue;
        TcpEndpoint listedLocal;
        TcpEndpoint listedRemote;
        if (!ParseEndpoint(localText, length, listedLocal) || !ParseEndpoint(remoteText, length, listedRemote))
            continue;
        const bool remoteMatches = remote.length ? Same(listedRemote, remote) : listedRemote.port == remote.port;
        if (uid >= 0 && Same(listedLocal, local) && remoteMatches) return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

// The address and port of a socket address of either family; false for any other family.
bool FromSockaddr(const sockaddr_storage& storage, TcpEndpoint& endpoint) {
    if (storage.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
        endpoint.length = 4;
        std::memcpy(endpoint.address.data(), &v4.sin_addr, 4);
        endpoint.port = ntohs(v4.sin_port);
        return true;
    }
    if (storage.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
        endpoint.length = 16;
        std::memcpy(endpoint.address.data(), &v6.sin6_addr, 16);
        endpoint.port = ntohs(v6.sin6_port);
        return true;
    }
    return false;
}

// A netlink socket closed with its scope.
class NetlinkSocket {
public:
    NetlinkSocket() : m_fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~NetlinkSocket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

SocketQuery AskKernel(uint8_t family, const TcpEndpoint& local, const TcpEndpoint& remote) {
    SocketQuery answer;
    NetlinkSocket netlink;
    if (netlink.fd() < 0) return answer;
    // The kernel answers at once; the limit only keeps a broken one from holding the caller.
    timeval limit{1, 0};
    ::setsockopt(netlink.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST; // one socket, no dump
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = family;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = htons(local.port);
    message.request.id.idiag_dport = htons(remote.port);
    std::memcpy(message.request.id.idiag_src, local.address.data(), local.length);
    std::memcpy(message.request.id.idiag_dst, remote.address.data(), remote.length);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.fd(), &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) !=
        static_cast<ssize_t>(sizeof(message)))
        return answer;

    alignas(nlmsghdr) char buffer[8192];
    ssize_t length = ::recv(netlink.fd(), buffer, sizeof(buffer), 0);
    if (length <= 0) return answer;
    for (auto* reply = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(reply, static_cast<unsigned>(length));
         reply = NLMSG_NEXT(reply, length)) {
        if (reply->nlmsg_type == NLMSG_ERROR) {
            if (reply->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return answer;
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(reply));
            // ENOENT: no such socket. Anything else (no inet_diag module, refused) is no answer.
            if (error->error == -ENOENT) answer.result = SocketQuery::Result::NotListed;
            return answer;
        }
        if (reply->nlmsg_type == SOCK_DIAG_BY_FAMILY && reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
            answer.result = SocketQuery::Result::Listed;
            answer.owner = found->idiag_uid;
            return answer;
        }
    }
    return answer;
}

} // namespace

SocketQuery QueryTcpSocketOwner(const TcpEndpoint& socketLocal, const TcpEndpoint& socketRemote) {
    if (socketLocal.length == 4 && socketRemote.length == 4) return AskKernel(AF_INET, socketLocal, socketRemote);
    if (socketLocal.length == 16 && socketRemote.length == 16) return AskKernel(AF_INET6, socketLocal, socketRemote);
    return {};
}

std::optional<uid_t> FindPeerSocketOwner(int fd, const std::string& procNet) {
    sockaddr_storage own{};
    sockaddr_storage peer{};
    socklen_t ownLength = sizeof(own);
    socklen_t peerLength = sizeof(peer);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return std::nullopt;
    TcpEndpoint local;
    TcpEndpoint remote;
    if (!FromSockaddr(own, local) || !FromSockaddr(peer, remote)) return std::nullopt;
    // The peer's socket has our remote end as its own end. Reading the whole table costs a line per
    // socket of the machine (thousands under a connection flood): the kernel is asked for the one.
    SocketQuery query = QueryTcpSocketOwner(remote, local);
    if (query.result == SocketQuery::Result::Listed) return query.owner;
    if (query.result == SocketQuery::Result::NotListed) return std::nullopt;
    return FindTcpSocketOwner(remote, local, procNet);
}

std::optional<uid_t> FindTcpSocketOwner(const TcpEndpoint& socketLocal, const TcpEndpoint& socketRemote,
                                        const std::string& procNet) {
    if (socketLocal.length == 4 && socketRemote.length == 4) {
        if (auto owner = Search(procNet + "/tcp", 4, socketLocal, socketRemote)) return owner;
        return Search(procNet + "/tcp6", 16, Mapped(socketLocal), Mapped(socketRemote));
    }
    return Search(procNet + "/tcp6", 16, socketLocal, socketRemote);
}

std::optional<uid_t> FindTcpSocketOwnerToPort(const TcpEndpoint& socketLocal, uint16_t remotePort,
                                              const std::string& procNet) {
    TcpEndpoint anyRemote;
    anyRemote.length = 0;
    anyRemote.port = remotePort;
    if (socketLocal.length == 4) {
        if (auto owner = Search(procNet + "/tcp", 4, socketLocal, anyRemote)) return owner;
        return Search(procNet + "/tcp6", 16, Mapped(socketLocal), anyRemote);
    }
    return Search(procNet + "/tcp6", 16, socketLocal, anyRemote);
}

} // namespace peerowner
