#pragma once

// VSF bridge tests: a loopback listener that the test accepts from, standing in for the bridge's own
// listener, and a connected TCP pair made with it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "sdk/base/posix_io.h"

namespace vsf_test {

using kolt_sdk::common_utils::UniqueFd;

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
    // A client socket connected to this listener (not yet accepted); -1 on failure.
    int Connect() const {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(m_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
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
    if (clientReceiveBuffer)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &clientReceiveBuffer, sizeof(clientReceiveBuffer));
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

} // namespace vsf_test
