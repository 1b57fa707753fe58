#pragma once

// The TURN tests' ground: a namespace with the client's address and a TURN server beside it, and a
// UDP peer of the relay on the test's side of that server.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/core/ipaddr.h"
#include "tests/support/netns.h"
#include "tests/support/stun_server.h"
#include "tests/support/wait_limit.h"

namespace turn_site {

constexpr const char* CLIENT = "198.51.100.2";

// The client repeats an unanswered request every 100 ms and gives up after 500 ms: a server slowed
// by a loaded machine can miss that. Where the server is there to answer, a test clock runs these
// repeats as 5 s (its record keeps the 100 ms asked for), so the answer never races them.
constexpr unsigned RETRANSMIT_MS = 100, RETRANSMIT_STRETCHED_MS = 5000;

// A peer of the relay: a UDP socket on the test's side.
class RelayPeer {
public:
    explicit RelayPeer(const char* address = StunServerPeer::NEAR) : address(IPaddr::from_str(address)) {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local = To(Address(), 0);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
        socklen_t length = sizeof(local);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        port = ntohs(local.sin_port);
    }
    ~RelayPeer() { ::close(fd); }
    RelayPeer(const RelayPeer&) = delete;
    RelayPeer& operator=(const RelayPeer&) = delete;

    void SendTo(const IPaddr& address, uint16_t toPort, const std::string& text) {
        sockaddr_in to = To(address, toPort);
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    // The next datagram and its source port; empty after the limit.
    std::string Receive(uint16_t* from = nullptr) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kolt_test::kWaitLimitMs) != 1) return "";
        char buffer[2048];
        sockaddr_in source{};
        socklen_t length = sizeof(source);
        ssize_t n = ::recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&source), &length);
        if (from) *from = ntohs(source.sin_port);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    }
    IPaddr Address() const { return address; }

    IPaddr address;
    int fd;
    bool bound = false;
    uint16_t port = 0;

private:
    static sockaddr_in To(const IPaddr& address, uint16_t p) {
        char text[48];
        IPaddr::to_str(text, sizeof(text), &address);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(p);
        ::inet_pton(AF_INET, text, &a.sin_addr);
        return a;
    }
};

// A namespace with the client's address and a TURN server next to it.
struct Site {
    explicit Site(const std::vector<std::string>& extra = {}, const std::string& ready = "") {
        if (!ns.Ok()) return;
        linked = ns.AddRoutedLink("m0", std::string(CLIENT) + "/24");
        std::vector<std::string> options = StunServerPeer::TurnOptions();
        options.insert(options.end(), extra.begin(), extra.end());
        server = std::make_unique<StunServerPeer>(ns, false, options, ready);
    }
    NetNs ns;
    bool linked = false;
    std::unique_ptr<StunServerPeer> server;
};

} // namespace turn_site

#define REQUIRE_SITE(site)                                                                                             \
    REQUIRE_NETNS((site).ns);                                                                                          \
    ASSERT_TRUE((site).linked);                                                                                        \
    if (!(site).server->Ok() && (site).server->Why().find("not installed") != std::string::npos)                       \
        GTEST_SKIP() << (site).server->Why();                                                                          \
    ASSERT_TRUE((site).server->Ok()) << (site).server->Why() << "\n" << (site).server->Log()
