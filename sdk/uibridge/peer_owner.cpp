#include "sdk/uibridge/peer_owner.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace kolt_sdk::uibridge {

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
    v6.length = 16;
    v6.port = v4.port;
    v6.address[10] = 0xff;
    v6.address[11] = 0xff;
    std::memcpy(v6.address.data() + 12, v4.address.data(), 4);
    return v6;
}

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
        if (uid >= 0 && Same(listedLocal, local) && Same(listedRemote, remote)) return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

} // namespace

std::optional<uid_t> FindTcpSocketOwner(const TcpEndpoint& socketLocal, const TcpEndpoint& socketRemote,
                                        const std::string& procNet) {
    if (socketLocal.length == 4 && socketRemote.length == 4) {
        if (auto owner = Search(procNet + "/tcp", 4, socketLocal, socketRemote)) return owner;
        return Search(procNet + "/tcp6", 16, Mapped(socketLocal), Mapped(socketRemote));
    }
    return Search(procNet + "/tcp6", 16, socketLocal, socketRemote);
}

} // namespace kolt_sdk::uibridge
