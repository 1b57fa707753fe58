/*
 * Checks the text form of IPaddr in both directions, first with fixed tables and then with random
 * addresses against the system's converters. from_groups builds an address from 16-bit groups as
 * they read in IPv6 notation, and text_of prints one while checking the returned length. IPv4
 * addresses live in the same sixteen bytes, mapped behind ::ffff:, so one type and one parser
 * serve both families.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <random>
#include <string>

#include "client/core/ipaddr.h"

namespace {

// Stores each group high byte first, so 0x2001 becomes 0x20 0x01 whatever the host's byte order.
// Groups not given stay zero, so {0x2001, 0xdb8} means 2001:db8::. Pass at most eight groups, as b
// has sixteen bytes.
IPaddr from_groups(std::initializer_list<unsigned> groups) {
    IPaddr a;
    int i = 0;
    for (unsigned g : groups) {
        a.b[2 * i] = uint8_t(g >> 8);
        a.b[2 * i + 1] = uint8_t(g);
        i++;
    }
    return a;
}

// The longest text is a bracketed address of eight four-digit groups: 32 digits, 7 colons and 2
// brackets make 41 characters, so 48 bytes hold it with its terminator.
std::string text_of(const IPaddr& a, bool brackets = false) {
    char buf[48];
    size_t n = IPaddr::to_str(buf, sizeof(buf), &a, brackets);
    EXPECT_EQ(n, std::strlen(buf));
    return buf;
}

TEST(IPaddrText, ToStrTable) {
    struct Case {
        IPaddr addr;
        bool brackets;
        const char* expected;
    };
    const Case cases[] = {
        {IPaddr::from_ipv4(192, 0, 2, 1), true, "192.0.2.1"}, // IPv4 never in brackets
        {from_groups({0, 0, 0, 0, 0, 0, 0, 1}), true, "[::1]"},
        {from_groups({0, 0, 0, 0, 0, 0, 0, 1}), false, "::1"},
        {IPaddr{}, false, "::"},
        {from_groups({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), false, "2001:db8::1:0:0:1"}, // first of equal runs
        {from_groups({1, 0, 0, 2, 0, 0, 0, 0}), false, "1:0:0:2::"},                  // the longer run at the end wins
        {from_groups({1, 0, 0, 0, 2, 0, 0, 0}), false, "1::2:0:0:0"},                 // a tie keeps the inner run
        {from_groups({1, 2, 3, 4, 5, 6, 7, 0}), false, "1:2:3:4:5:6:7::"},            // a single zero group at the end
        {from_groups({0, 1, 2, 3, 4, 5, 6, 7}), false, "0:1:2:3:4:5:6:7"},            // a single inner zero group stays
        {from_groups({1, 2, 0, 4, 5, 0, 0, 8}), false, "1:2:0:4:5::8"},
        {from_groups({0xfe80, 0, 0, 0, 0xabcd, 0x12, 0x3400, 0xffff}), false, "fe80::abcd:12:3400:ffff"},
        {from_groups({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff}), true,
         "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]"},
        {from_groups({0, 0, 0, 0, 0, 0xfffe, 0x0a00, 1}), false, "::fffe:a00:1"}, // not IPv4-mapped
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(c.addr, c.brackets), c.expected);

    // Eight bytes hold seven characters and the terminator, fewer than [2001:db8::1] needs. The
    // return value counts the characters written, not the length of the full text.
    char buf[8];
    EXPECT_EQ(IPaddr::to_str(buf, sizeof(buf), nullptr, false), 4u);
    EXPECT_STREQ(buf, "NULL");
    IPaddr v6 = from_groups({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1});
    EXPECT_EQ(IPaddr::to_str(buf, sizeof(buf), &v6, true), 7u); // cut at the capacity, terminated
    EXPECT_STREQ(buf, "[2001:d");
    EXPECT_EQ(IPaddr::to_str(buf, 0, &v6, true), 0u);
}

TEST(IPaddrText, FromStrTable) {
    struct Case {
        const char* text;
        bool ok;
        IPaddr expected;
        size_t end_offset; // where parsing stopped, on success
    };
    const Case cases[] = {
        {"[fe80::1]:443", true, from_groups({0xfe80, 0, 0, 0, 0, 0, 0, 1}), 9},
        {"192.0.2.1:5060", true, IPaddr::from_ipv4(192, 0, 2, 1), 9},
        {"::", true, IPaddr{}, 2},
        {"::ffff:10.0.0.1", true, IPaddr::from_ipv4(10, 0, 0, 1), 15},
        {"::10.0.0.1", true, from_groups({0, 0, 0, 0, 0, 0, 0x0a00, 1}), 10},
        {"1:2:3:4:5:6:1.2.3.4", true, from_groups({1, 2, 3, 4, 5, 6, 0x102, 0x304}), 19},
        {"2001:DB8::A", true, from_groups({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0xa}), 11},
        {"1::", true, from_groups({1, 0, 0, 0, 0, 0, 0, 0}), 3},
        {"10.1.2.3/24", true, IPaddr::from_ipv4(10, 1, 2, 3), 8}, // no prefix asked: stops at the slash
        {"fe80::1%eth0", true, from_groups({0xfe80, 0, 0, 0, 0, 0, 0, 1}), 7},
        {"1.2.3.4.5", true, IPaddr::from_ipv4(1, 2, 3, 4), 7},
        {"1:2:3:4:5:6:7:8:9", false, {}, 0},
        {"1::2::3", false, {}, 0},
        {":1", false, {}, 0},
        {":::1", false, {}, 0},
        {"1:::2", false, {}, 0},
        {"1234", false, {}, 0},
        {"zz", false, {}, 0},
        {"", false, {}, 0},
        {"1:2", false, {}, 0},
        {"12345::1", false, {}, 0},
        {"1.2.3", false, {}, 0},
        {"1.2.3.256", false, {}, 0},
        {"1:2:3:4:5:6:7:1.2.3.4", false, {}, 0}, // a quad in the place of the eighth group
        {"::1.2.3.4:5", false, {}, 0},
        {"[::1", false, {}, 0},
        {"[1.2.3.4]", true, IPaddr::from_ipv4(1, 2, 3, 4), 9},
    };
    for (const auto& c : cases) {
        const char* end = nullptr;
        IPaddr a = IPaddr::from_str(c.text, &end);
        // A failed parse gives the zero address, and so does a valid "::", so end tells them
        // apart: it stays at the start on failure and stands at offset 2 for "::". These checks on
        // end compare pointers, not characters.
        if (c.ok) {
            EXPECT_EQ(end, c.text + c.end_offset) << c.text;
            EXPECT_TRUE(a == c.expected) << c.text << " gave " << text_of(a);
        } else {
            EXPECT_EQ(end, c.text) << c.text;
            EXPECT_TRUE(a.is_zero()) << c.text;
        }
    }
    // Starts non-null, so the check shows that from_str sets end even without a text.
    const char* end = "x";
    EXPECT_TRUE(IPaddr::from_str(nullptr, &end).is_zero());
    EXPECT_EQ(end, nullptr);
}

TEST(IPaddrText, Prefix) {
    uint16_t prefix = 0;
    const char* end;
    const char* text = "10.1.2.3/24";
    // Asking for a prefix moves the stop from the slash to the end of the text. The length counts
    // as written, 24, and not as 96 + 24 within the sixteen bytes.
    EXPECT_TRUE(IPaddr::from_str(text, &end, &prefix) == IPaddr::from_ipv4(10, 1, 2, 3));
    EXPECT_EQ(prefix, 24);
    EXPECT_EQ(*end, 0);
    // The prefix stands inside the brackets, so a zero at *end shows that the closing bracket was
    // consumed too.
    EXPECT_TRUE(IPaddr::from_str("[2001:db8::/0x20]", &end, &prefix) == from_groups({0x2001, 0xdb8}));
    EXPECT_EQ(prefix, 32);
    EXPECT_EQ(*end, 0);
    IPaddr::from_str("fe80::1/010", &end, &prefix);
    EXPECT_EQ(prefix, 8); // octal with a leading 0
    // Without a slash the prefix becomes the full 128 bits, replacing the 8 left by the call
    // above.
    IPaddr::from_str("fe80::1", &end, &prefix);
    EXPECT_EQ(prefix, 128);
    IPaddr::from_str("zz", &end, &prefix);
    EXPECT_EQ(prefix, 128);
}

// Random addresses: the text form parses back to the same address, agrees with inet_pton, and
// differs from inet_ntop only where a single zero group is shortened.
TEST(IPaddrText, RandomRoundTripAgainstInetPton) {
    // A fixed seed gives the same sequence of numbers on each run, so a failure can be repeated.
    std::mt19937 rng(2024);
    int single_zero_seen = 0;
    for (int round = 0; round < 20000; round++) {
        IPaddr a;
        // Kind 0 keeps groups below 16, kinds 1 and 2 use the full 16 bits, and kind 3 is replaced
        // by an IPv4 address below.
        int kind = int(rng() % 4);
        for (int g = 0; g < 8; g++) {
            // Many zero groups, so that runs of every length appear.
            unsigned v = rng() % 3 == 0 ? 0 : (kind == 0 ? rng() % 16 : rng() & 0xffff);
            a.b[2 * g] = uint8_t(v >> 8);
            a.b[2 * g + 1] = uint8_t(v);
        }
        if (kind == 3) a = IPaddr::from_ipv4(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));

        std::string text = text_of(a);
        const char* end;
        IPaddr back = IPaddr::from_str(text.c_str(), &end);
        ASSERT_TRUE(back == a) << text;
        ASSERT_EQ(*end, 0) << text;
        std::string bracketed = text_of(a, true);
        ASSERT_TRUE(IPaddr::from_str(bracketed.c_str(), &end) == a) << bracketed;

        uint8_t sys[16];
        // An IPv4 address prints as a plain quad, which inet_pton takes under AF_INET and turns
        // into the last four bytes of b. The continue skips inet_ntop, which would write the
        // mapped form with ::ffff: in front.
        if (a.is_ipv4()) {
            ASSERT_EQ(inet_pton(AF_INET, text.c_str(), sys), 1) << text;
            ASSERT_EQ(std::memcmp(sys, a.b + 12, 4), 0) << text;
            continue;
        }
        ASSERT_EQ(inet_pton(AF_INET6, text.c_str(), sys), 1) << text;
        ASSERT_EQ(std::memcmp(sys, a.b, 16), 0) << text;

        // The system's text parses to the same address here too.
        char ntop[INET6_ADDRSTRLEN];
        ASSERT_NE(inet_ntop(AF_INET6, a.b, ntop, sizeof(ntop)), nullptr);
        ASSERT_TRUE(IPaddr::from_str(ntop, &end) == a) << ntop;
        // For example, the system writes 1:2:3:4:5:6:7:0 where to_str writes 1:2:3:4:5:6:7::.
        if (text != ntop) single_zero_seen++;
    }
    EXPECT_GT(single_zero_seen, 0); // the two text forms do differ for some addresses
}

} // namespace
