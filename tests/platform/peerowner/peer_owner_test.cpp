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

} // namespace
