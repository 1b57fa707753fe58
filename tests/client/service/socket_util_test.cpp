#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "client/service/socket_util.h"

namespace {

// Runs the pieces through one redactor, as the pieces of one stream.
std::string redact(const std::vector<std::string>& pieces) {
    sockutil::DumpRedactor r;
    std::string out;
    for (std::string piece : pieces) {
        r.Redact(reinterpret_cast<uint8_t*>(piece.data()), piece.size());
        out += piece;
    }
    return out;
}

std::string stars(size_t n) {
    return std::string(n, '*');
}

TEST(DumpRedactor, MasksAuthorizationValuesOnly) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"basic",
         {"GET / HTTP/1.1\r\nAuthorization: Basic dXNlcjpwdw==\r\nHost: x\r\n\r\n"},
         "GET / HTTP/1.1\r\nAuthorization:" + stars(19) + "\r\nHost: x\r\n\r\n"},
        {"proxy, any case", {"proxy-AUTHORIZATION: Digest a=\"b\"\n"}, "proxy-AUTHORIZATION:" + stars(13) + "\n"},
        {"name cut between pieces",
         {"X: 1\r\nAuthor", "ization: secret\r\nY: 2"},
         "X: 1\r\nAuthorization:" + stars(7) + "\r\nY: 2"},
        {"value cut between pieces", {"Authorization: sec", "ret\r\nZ"}, "Authorization:" + stars(7) + "\r\nZ"},
        {"overlapping start", {"authorizauthorization: k\r\n"}, "authorizauthorization:**\r\n"},
        {"other fields stay",
         {"WWW-Authenticate: Basic realm=x\r\nAuthorization-Info: z"},
         "WWW-Authenticate: Basic realm=x\r\nAuthorization-Info: z"},
        {"binary stays", {std::string("\x00\x01\xff", 3)}, std::string("\x00\x01\xff", 3)},
    };
    for (const auto& k : cases) EXPECT_EQ(redact(k.pieces), k.expected) << k.name;
}

TEST(SocketAddressText, SplitsHostAndPort) {
    char host[sockutil::HOST_MAX];
    int port = -2;
    ASSERT_TRUE(sockutil::split_ipv4("192.0.2.1:5060", host, &port));
    EXPECT_STREQ(host, "192.0.2.1");
    EXPECT_EQ(port, 5060);
    ASSERT_TRUE(sockutil::split_ipv4("192.0.2.1", host, &port));
    EXPECT_EQ(port, 0);
    ASSERT_TRUE(sockutil::split_ipv4("192.0.2.1:x", host, &port));
    EXPECT_EQ(port, -1);
    ASSERT_TRUE(sockutil::split_ipv6("[2001:db8::1]:443", host, &port));
    EXPECT_STREQ(host, "2001:db8::1");
    EXPECT_EQ(port, 443);
    ASSERT_TRUE(sockutil::split_ipv6("2001:db8::1", host, &port));
    EXPECT_STREQ(host, "2001:db8::1");
    EXPECT_EQ(port, 0);
    EXPECT_FALSE(sockutil::split_ipv4((std::string(200, 'a') + ":1").c_str(), host, &port));
    EXPECT_EQ(sockutil::parse_port("65535"), 65535);
    EXPECT_EQ(sockutil::parse_port("65536"), -1);
}

} // namespace
