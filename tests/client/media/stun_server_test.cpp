// Our server request at a real STUN server (coturn) in a namespace of its own: behind the NAT of
// the test's namespace the mapped address read back is the NAT's public one, without NAT it is the
// socket's own address (which the agent would refuse as a server-reflexive candidate).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/media/ice_stun.h"
#include "tests/support/netns.h"
#include "tests/support/stun_server.h"

namespace {

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

sockaddr_in v4(const char* address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

TEST(IceStunServer, ServerRequestMapsThroughTheNat) {
    const char* base = "198.51.100.2";
    struct Case {
        bool nat;
        const char* mapped;
    } cases[] = {{true, StunServerPeer::NEAR}, {false, base}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nat ? "NAT" : "no NAT");
        NetNs ns;
        REQUIRE_NETNS(ns);
        ASSERT_TRUE(ns.AddRoutedLink("m0", std::string(base) + "/24"));
        StunServerPeer server(ns, c.nat);
        if (!server.Ok() && server.Why().find("not installed") != std::string::npos) GTEST_SKIP() << server.Why();
        ASSERT_TRUE(server.Ok()) << server.Why() << "\n" << server.Log();

        Fd socket{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
        sockaddr_in local = v4(base, 0);
        ASSERT_EQ(::bind(socket.fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
        socklen_t length = sizeof(local);
        ASSERT_EQ(::getsockname(socket.fd, reinterpret_cast<sockaddr*>(&local), &length), 0);

        uint8_t tid[STUN_TRANSACTION_ID_SIZE];
        IceStun::newTransactionId(tid);
        StunMessage request = IceStun::writeServerRequest(tid);
        sockaddr_in to = v4(StunServerPeer::SERVER, StunServerPeer::PORT);
        ASSERT_EQ(::sendto(socket.fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
                  28);
        pollfd p{socket.fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 60000), 1) << "no answer from the server";
        uint8_t answer[1500];
        ssize_t n = ::recv(socket.fd, answer, sizeof(answer), 0);
        ASSERT_GT(n, 0);
        ASSERT_TRUE(IceStun::isStun(answer, static_cast<size_t>(n)));

        IceStunMapped mapped;
        ASSERT_TRUE(IceStun::readResponse(answer, static_cast<size_t>(n), nullptr, tid, true, &mapped));
        EXPECT_EQ(mapped.address, IPaddr::from_str(c.mapped));
        EXPECT_NE(mapped.port, 0);
        if (!c.nat) {
            EXPECT_EQ(mapped.port, ntohs(local.sin_port));
        }
        // another transaction's answer is not ours
        uint8_t other[STUN_TRANSACTION_ID_SIZE];
        IceStun::newTransactionId(other);
        EXPECT_FALSE(IceStun::readResponse(answer, static_cast<size_t>(n), nullptr, other, true, &mapped));
    }
}

} // namespace
