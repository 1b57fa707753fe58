/*
 * Checks the helpers for random numbers, strings, bytes and UUIDs, and the queries for host and
 * user name. Random output has no fixed expected value, so the tests look at range, alphabet,
 * coverage over many samples and guard bytes behind the buffers. The samples are large enough that
 * a failure by chance is extremely unlikely; much smaller ones would fail now and then. The names
 * are compared with what the system calls report.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "client/core/random.h"

namespace {

TEST(Random, NumbersStayInRangeAndVary) {
    std::set<uint32_t> seen;
    bool high_bit_30 = false;
    for (int i = 0; i < 1000; i++) {
        uint32_t v = random_number();
        ASSERT_LE(v, 0x7fffffffu);
        // Bit 30 is the highest one within the limit 0x7fffffff. If it never shows up, the
        // generator covers only part of its range.
        high_bit_30 |= (v & 0x40000000) != 0;
        seen.insert(v);
    }
    EXPECT_GT(seen.size(), 990u); // 31-bit values: a repeat among 1000 is rare
    EXPECT_TRUE(high_bit_30);
}

TEST(Random, StringsUseTheirAlphabetExactly) {
    const std::string alphabets[2] = {"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!_",
                                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/"};
    for (int a = 0; a < 2; a++) {
        char buf[4096 + 1];
        buf[4096] = '#';
        // The third argument picks the alphabet; the two differ only in their last two characters.
        // With 4096 draws from 64 characters each is expected about 64 times, so all of them
        // should appear.
        random_string(buf, 4096, a);
        EXPECT_EQ(buf[4096], '#'); // exactly length characters, no terminator
        std::set<char> used(buf, buf + 4096);
        EXPECT_EQ(used.size(), 64u); // every character of the alphabet appears
        for (char c : used) EXPECT_NE(alphabets[a].find(c), std::string::npos) << c;
    }
    char one[2] = {'#', '#'};
    // Length 0 must write nothing.
    random_string(one, 0);
    EXPECT_EQ(one[0], '#');
    // Two service passwords differ.
    char p1[32], p2[32];
    random_string(p1, 32);
    random_string(p2, 32);
    EXPECT_NE(std::memcmp(p1, p2, 32), 0);
}

TEST(Random, BytesUseAllBits) {
    uint8_t buf[4000];
    uint8_t any_or[4] = {};
    random_bytes(buf, sizeof(buf));
    // Collects the bits seen at each of four positions, 1000 bytes apiece. Copying 31-bit numbers
    // byte by byte would leave one position at 0x7f.
    for (size_t i = 0; i < sizeof(buf); i++) any_or[i % 4] |= buf[i];
    // Every byte position carries full bytes (no position is limited to values below 0x80).
    for (uint8_t v : any_or) EXPECT_EQ(v, 0xff);
    uint8_t guard[7] = {0, 0, 0, 0, 0, 0, 0x5a};
    // Six is not a multiple of four, so code that writes whole 4-byte words would run over the
    // guard.
    random_bytes(guard, 6);
    EXPECT_EQ(guard[6], 0x5a);
}

TEST(Random, Uuids) {
    // 32 hex digits, four hyphens and the terminator.
    char text[37];
    std::memset(text, '#', sizeof(text));
    uuid_new_string(text);
    ASSERT_EQ(std::strlen(text), 36u);
    for (int i = 0; i < 36; i++) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(text[i], '-');
        else
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(text[i]))) << text;
    }
    uint8_t a[16], b[16];
    uuid_new(a);
    uuid_new(b);
    EXPECT_NE(std::memcmp(a, b, 16), 0);
    // The upper half of byte 6 holds the version.
    EXPECT_EQ(a[6] >> 4, 4); // random (version 4)
}

TEST(SystemNames, HostAndUser) {
    char host[256], expected[256];
    ASSERT_TRUE(get_host_name(host, sizeof(host)));
    ASSERT_EQ(gethostname(expected, sizeof(expected)), 0);
    EXPECT_STREQ(host, expected);

    char user[64];
    ASSERT_TRUE(get_user_name(user, sizeof(user)));
    passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(user, pw->pw_name);
    char tiny[3];
    // A name that is too long is cut and still reported as success: three bytes hold two
    // characters and the terminator. The min allows for a name of one character.
    ASSERT_TRUE(get_user_name(tiny, sizeof(tiny)));
    EXPECT_EQ(std::strlen(tiny), std::min<size_t>(2, std::strlen(pw->pw_name)));
}

} // namespace
