#pragma once

// VSF bridge tests: a loopback listener that the test accepts from, standing in for the bridge's own
// listener, a connected TCP pair made with it, the documents a peer writes to a connection, and a hub
// that records what an adapter reports.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/adapters/vsf/vsf_connection.h"
#include "sdk/base/posix_io.h"
#include "sdk/common/sp_adapter_interfaces.h"
#include "tests/support/hub_test_support.h"

namespace vsf_test {

using kolt_sdk::common_utils::UniqueFd;

// The softphone name the VSF adapter reports.
inline const std::string kSoftphone = "quorvalinde SoftwarePhone";

// Records the ports and logins an adapter reports to its hub.
using RecordingHub = hub_test::RecordingAdapterListener;

class LoopbackListener {
public:
    LoopbackListener() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_fd.get(), 8) != 0 ||
            ::getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    int Port() const { return m_port; }
    // The next connection, -1 when none came within timeout. The caller owns it.
    int Accept(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        pollfd wait{m_fd.get(), POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(timeout.count())) != 1) return -1;
        return ::accept4(m_fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    UniqueFd m_fd;
    int m_port = 0;
};

// Both ends of one loopback TCP connection.
struct TcpPair {
    UniqueFd client;
    UniqueFd server; // the accepted end
};

// clientReceiveBuffer: SO_RCVBUF of the client end when not 0, set before the connection is made.
inline TcpPair MakeTcpPair(int clientReceiveBuffer = 0) {
    LoopbackListener listener;
    TcpPair pair;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (clientReceiveBuffer) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &clientReceiveBuffer, sizeof(clientReceiveBuffer));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(listener.Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return pair;
    }
    pair.client.reset(fd);
    pair.server.reset(listener.Accept());
    return pair;
}

// The documents read from connection until one named name has arrived whole, each from its "<?xml"
// or the byte-order mark before it; empty when that did not happen within ten seconds.
inline std::vector<std::string> ReadDocumentsUntil(kolt_sdk::vsfbridge::VsfConnection& connection,
                                                   const std::string& name) {
    std::string received;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received.find("</" + name + ">") == std::string::npos) {
        pollfd wait{connection.Descriptor(), POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) != 1) return {};
        char buffer[2048];
        ssize_t n = connection.Receive(buffer, sizeof(buffer));
        if (n <= 0) return {};
        received.append(buffer, static_cast<size_t>(n));
    }
    static const std::string bom = "\xEF\xBB\xBF";
    std::vector<size_t> starts;
    for (size_t at = received.find("<?xml"); at != std::string::npos; at = received.find("<?xml", at + 5))
        starts.push_back(at >= bom.size() && received.compare(at - bom.size(), bom.size(), bom) == 0 ? at - bom.size()
                                                                                                     : at);
    std::vector<std::string> documents;
    for (size_t i = 0; i < starts.size(); ++i)
        documents.push_back(
            received.substr(starts[i], i + 1 < starts.size() ? starts[i + 1] - starts[i] : std::string::npos));
    return documents;
}

} // namespace vsf_test
