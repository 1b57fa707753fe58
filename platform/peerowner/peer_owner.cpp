#include "platform/peerowner/peer_owner.h"

#include <netinet/in.h>
#include <sys/socket.h>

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

} // namespace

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
    // The peer's socket has our remote end as its own end.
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
