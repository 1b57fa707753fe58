// Finding the user of a loopback peer in the kernel's socket tables.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/peerowner/peer_owner.h"
#include "tests/support/temp_root.h"

namespace {

using peerowner::FindTcpSocketOwner;
using peerowner::TcpEndpoint;

TcpEndpoint V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    TcpEndpoint endpoint;
    endpoint.address[0] = a;
    endpoint.address[1] = b;
    endpoint.address[2] = c;
    endpoint.address[3] = d;
    endpoint.port = port;
    return endpoint;
}

const char* const kTitles =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

TEST(PeerOwnerTest, ReadsTheOwnerOfTheMatchingSocket) {
    kolt_test::TempRoot root;
    // 127.0.0.1:50000 -> 127.0.0.1:41090 of user 1001; the listening socket and the reverse direction of 0.
    std::ofstream(root.path() + "/tcp")
        << kTitles << "   0: 0100007F:A082 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
        << "   1: 0100007F:A082 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 2 1\n"
        << "   2: 0100007F:C350 0100007F:A082 01 00000000:00000000 00:00000000 00000000  1001        0 3 1\n";
    // An IPv6 socket of user 1002 reaching the server over its IPv4-mapped address.
    std::ofstream(root.path() + "/tcp6")
        << kTitles
        << "   0: 0000000000000000FFFF00000100007F:C351 0000000000000000FFFF00000100007F:A082 01 "
           "00000000:00000000 00:00000000 00000000  1002        0 4 1\n";

    auto owner = FindTcpSocketOwner(V4(127, 0, 0, 1, 50000), V4(127, 0, 0, 1, 41090), root.path());
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(*owner, 1001u);
    owner = FindTcpSocketOwner(V4(127, 0, 0, 1, 50001), V4(127, 0, 0, 1, 41090), root.path());
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(*owner, 1002u);
    EXPECT_FALSE(FindTcpSocketOwner(V4(127, 0, 0, 1, 50002), V4(127, 0, 0, 1, 41090), root.path()).has_value());
    EXPECT_FALSE(FindTcpSocketOwner(V4(127, 0, 0, 2, 50000), V4(127, 0, 0, 1, 41090), root.path()).has_value());
    EXPECT_FALSE(FindTcpSocketOwner(V4(127, 0, 0, 1, 50000), V4(127, 0, 0, 1, 41090), root.path() + "/none"));

    // Knowing only the server's port: the peer's own end and that port decide.
    EXPECT_EQ(peerowner::FindTcpSocketOwnerToPort(V4(127, 0, 0, 1, 50000), 41090, root.path()), 1001u);
    EXPECT_EQ(peerowner::FindTcpSocketOwnerToPort(V4(127, 0, 0, 1, 50001), 41090, root.path()), 1002u);
    EXPECT_FALSE(peerowner::FindTcpSocketOwnerToPort(V4(127, 0, 0, 1, 50000), 41091, root.path()).has_value());
    EXPECT_FALSE(peerowner::FindTcpSocketOwnerToPort(V4(127, 0, 0, 2, 50000), 41090, root.path()).has_value());
}

TEST(PeerOwnerTest, MalformedLinesAreSkipped) {
    kolt_test::TempRoot root;
    std::ofstream(root.path() + "/tcp")
        << kTitles << "garbage\n"
        << "   1: 0100007F:C35 0100007F:A082 01 00000000:00000000 00:00000000 00000000  7 0 3 1\n"
        << "   2: 0100007G:C350 0100007F:A082 01 00000000:00000000 00:00000000 00000000  8 0 3 1\n"
        << "   3: 0100007F:C350 0100007F:A082 01 00000000:00000000 00:00000000 00000000  x 0 3 1\n"
        << "   4: 0100007F:C350 0100007F:A082 01 00000000:00000000 00:00000000 00000000  9 0 3 1\n";
    auto owner = FindTcpSocketOwner(V4(127, 0, 0, 1, 50000), V4(127, 0, 0, 1, 41090), root.path());
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(*owner, 9u);
}

// The live table: a connection of this process is found as this user's.
TEST(PeerOwnerTest, FindsOwnLoopbackConnection) {
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    ASSERT_GE(client, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(server, 1), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    sockaddr_in own{};
    length = sizeof(own);
    ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&own), &length), 0);

    auto owner = FindTcpSocketOwner(V4(127, 0, 0, 1, ntohs(own.sin_port)), V4(127, 0, 0, 1, ntohs(address.sin_port)));
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(*owner, ::geteuid());
    // The same, asked of the accepted socket.
    int accepted = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    owner = peerowner::FindPeerSocketOwner(accepted);
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(*owner, ::geteuid());
    EXPECT_FALSE(peerowner::FindPeerSocketOwner(server).has_value()); // no peer
    ::close(accepted);
    ::close(client);
    ::close(server);
}

// A connected pair over loopback of the given families: the client's socket and the accepted one.
struct LoopbackPair {
    int server = -1, client = -1, accepted = -1;
    ~LoopbackPair() {
        for (int fd : {accepted, client, server})
            if (fd >= 0) ::close(fd);
    }
};

void Connect(LoopbackPair& pair, int serverFamily, int clientFamily) {
    sockaddr_storage address{};
    socklen_t length = 0;
    pair.server = ::socket(serverFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(pair.server, 0);
    if (serverFamily == AF_INET) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(v4);
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_any; // dual stack: an IPv4 client arrives with an IPv4-mapped address
        length = sizeof(v6);
    }
    ASSERT_EQ(::bind(pair.server, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(pair.server, 1), 0);
    ASSERT_EQ(::getsockname(pair.server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const uint16_t port = serverFamily == AF_INET ? reinterpret_cast<sockaddr_in&>(address).sin_port
                                                  : reinterpret_cast<sockaddr_in6&>(address).sin6_port;
    pair.client = ::socket(clientFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(pair.client, 0);
    sockaddr_storage target{};
    if (clientFamily == AF_INET) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(target);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v4.sin_port = port;
        length = sizeof(v4);
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(target);
        v6.sin6_family = AF_INET6;
        if (serverFamily == AF_INET)
            ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &v6.sin6_addr), 1);
        else
            v6.sin6_addr = in6addr_loopback;
        v6.sin6_port = port;
        length = sizeof(v6);
    }
    ASSERT_EQ(::connect(pair.client, reinterpret_cast<sockaddr*>(&target), length), 0);
    pair.accepted = ::accept4(pair.server, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(pair.accepted, 0);
}

// The peer is found by asking the kernel for its one socket: with no tables to read it is found all the
// same, whatever the families of the two ends.
TEST(PeerOwnerTest, AsksTheKernelForThePeerSocketAlone) {
    struct Case {
        const char* name;
        int serverFamily, clientFamily;
    };
    for (const Case& c : {Case{"IPv4", AF_INET, AF_INET}, Case{"IPv6", AF_INET6, AF_INET6},
                          Case{"IPv4 client to a dual-stack server", AF_INET6, AF_INET},
                          Case{"IPv6 client over a mapped address", AF_INET, AF_INET6}}) {
        SCOPED_TRACE(c.name);
        LoopbackPair pair;
        Connect(pair, c.serverFamily, c.clientFamily);
        if (HasFatalFailure()) return;
        auto owner = peerowner::FindPeerSocketOwner(pair.accepted, "/nonexistent");
        ASSERT_TRUE(owner.has_value());
        EXPECT_EQ(*owner, ::geteuid());
    }
}

TEST(PeerOwnerTest, KernelSaysWhenNoSuchSocketIsListed) {
    LoopbackPair pair;
    Connect(pair, AF_INET, AF_INET);
    ASSERT_FALSE(HasFatalFailure());
    sockaddr_in own{};
    socklen_t length = sizeof(own);
    ASSERT_EQ(::getsockname(pair.client, reinterpret_cast<sockaddr*>(&own), &length), 0);
    sockaddr_in server{};
    length = sizeof(server);
    ASSERT_EQ(::getsockname(pair.server, reinterpret_cast<sockaddr*>(&server), &length), 0);
    const uint16_t clientPort = ntohs(own.sin_port);
    const uint16_t serverPort = ntohs(server.sin_port);

    auto listed = peerowner::QueryTcpSocketOwner(V4(127, 0, 0, 1, clientPort), V4(127, 0, 0, 1, serverPort));
    ASSERT_EQ(listed.result, peerowner::SocketQuery::Result::Listed);
    EXPECT_EQ(listed.owner, ::geteuid());
    // The same ports with another peer address, and another port: no such socket.
    auto other = peerowner::QueryTcpSocketOwner(V4(127, 0, 0, 1, clientPort), V4(127, 0, 0, 2, serverPort));
    EXPECT_EQ(other.result, peerowner::SocketQuery::Result::NotListed);
    other = peerowner::QueryTcpSocketOwner(V4(127, 0, 0, 1, clientPort), V4(127, 0, 0, 1, serverPort + 1));
    EXPECT_EQ(other.result, peerowner::SocketQuery::Result::NotListed);
    // Ends of two families are no socket.
    TcpEndpoint v6 = V4(0, 0, 0, 0, serverPort);
    v6.length = 16;
    EXPECT_EQ(peerowner::QueryTcpSocketOwner(V4(127, 0, 0, 1, clientPort), v6).result,
              peerowner::SocketQuery::Result::NoAnswer);
}

} // namespace
