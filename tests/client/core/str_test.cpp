#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "client/core/base64.h"
#include "client/core/str.h"

namespace {

int sign(int v) {
    return (v > 0) - (v < 0);
}

// UTF-8 of one code point.
std::string u8(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xc0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        s += char(0xe0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3f));
        s += char(0x80 | (cp & 0x3f));
    } else {
        s += char(0xf0 | (cp >> 18));
        s += char(0x80 | ((cp >> 12) & 0x3f));
        s += char(0x80 | ((cp >> 6) & 0x3f));
        s += char(0x80 | (cp & 0x3f));
    }
    return s;
}

TEST(StrCompare, CasecmpUtf8Table) {
    struct Case {
        std::string a, b;
        int expected_sign;
    };
    const Case cases[] = {
        {"ärger", "ÄRGER", 0},
        {"ЖУК", "жук", 0},
        {u8(0x131), u8(0x130), 0}, // dotless i folds onto capital I with dot
        {"ÿ", u8(0x178), 0},       // U+00FF to U+0178
        {u8(0x451), u8(0x401), 0}, // ё / Ё
        {u8(0x17e), u8(0x17d), 0}, // ž / Ž
        {u8(0x148), u8(0x147), 0}, // ň / Ň (even to odd range)
        {"Hello World", "hELLO wORLD", 0},
        {"ß", "SS", 1},               // no multi-character folding
        {u8(0x1c5), u8(0x1c6), -1},   // outside the folded ranges
        {u8(0x3b1), u8(0x391), 1},    // no Greek folding
        {u8(0x17f), "S", 1},          // long s is not folded
        {"÷", "×", 1},                // U+00F7 is not a letter
        {u8(0xff21), u8(0xff41), -1}, // fullwidth A / a: three-byte, by code point
        {"a", "é", -1},
        {"é", "a", 1},
        {"abc", "abd", -1},
        {"ab", "abc", -1},
        {"abc", "AB", 1},
        {u8(0x1f600) + "x", u8(0x1f600) + "X", 0}, // four-byte characters advance as one
        {u8(0x1f600), u8(0x1f601), -1},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(str::casecmp_utf8(c.a.c_str(), c.b.c_str())), c.expected_sign) << c.a << " vs " << c.b;
        EXPECT_EQ(sign(str::casecmp_utf8(c.b.c_str(), c.a.c_str())), -c.expected_sign) << c.b << " vs " << c.a;
    }
    // ASCII against non-ASCII is -1 / +1 whatever the values.
    EXPECT_EQ(str::casecmp_utf8("a", "é"), -1);
    EXPECT_EQ(str::casecmp_utf8("é", "a"), 1);
}

TEST(StrCompare, CasecmpUtf8MalformedFallsBackToBytes) {
    // A lead byte without its continuation: the rest compares as plain bytes, so case matters.
    EXPECT_NE(str::casecmp_utf8("\xc3"
                                "Abc",
                                "\xc3"
                                "abc"),
              0);
    EXPECT_EQ(str::casecmp_utf8("\xc3"
                                "abc",
                                "\xc3"
                                "abc"),
              0);
    // A stray continuation byte.
    EXPECT_LT(str::casecmp_utf8("x\x80"
                                "A",
                                "x\x80"
                                "a"),
              0);
    // Truncated sequence at the very end: no read past the terminator (ASan watches).
    std::string a = "\xe2\x82";
    std::string b = "\xe2\x82";
    EXPECT_EQ(str::casecmp_utf8(a.c_str(), b.c_str()), 0);
}

TEST(StrCompare, FoldTableRanges) {
    // Every code point below U+0800 maps to itself except the listed ranges.
    auto expected = [](uint32_t c) -> uint32_t {
        if (c >= 0x61 && c <= 0x7a) return c - 0x20;
        if ((c >= 0xe0 && c <= 0xf6) || (c >= 0xf8 && c <= 0xfe)) return c - 0x20;
        if (c == 0xff) return 0x178;
        if (c >= 0x101 && c <= 0x137 && (c & 1)) return c - 1;
        if (c >= 0x13a && c <= 0x148 && !(c & 1)) return c - 1;
        if (c >= 0x14b && c <= 0x177 && (c & 1)) return c - 1;
        if (c == 0x17a || c == 0x17c || c == 0x17e) return c - 1;
        if (c >= 0x430 && c <= 0x44f) return c - 0x20;
        if (c >= 0x450 && c <= 0x45f) return c - 0x50;
        return c;
    };
    for (uint32_t c = 0; c < 0x800; c++) EXPECT_EQ(str::fold_case(c), expected(c)) << std::hex << c;
    EXPECT_EQ(str::fold_case(0x131), 0x130);
    EXPECT_EQ(str::fold_case(0xff41), 0xff41);
}

TEST(StrCompare, NcasecmpUtf8) {
    EXPECT_EQ(str::ncasecmp_utf8("ÄRGERNIS", "ärger", 6), 0); // 6 bytes: Ä is two
    EXPECT_NE(str::ncasecmp_utf8("ÄRGERNIS", "ärger", 7), 0);
    EXPECT_EQ(str::ncasecmp_utf8("abc", "xyz", 0), 0);
    // The limit ends inside a two-byte character: the remaining byte compares as a plain byte.
    EXPECT_EQ(str::ncasecmp_utf8("aä", "aÄ", 2), 0);
    EXPECT_EQ(str::ncasecmp_utf8("aä", "aÄ", 3), 0);
    EXPECT_EQ(str::ncasecmp_utf8("aäx", "aÄy", 3), 0);
}

TEST(StrCompare, AsciiCasecmp) {
    EXPECT_EQ(str::casecmp("Content-Length", "content-length"), 0);
    EXPECT_LT(str::casecmp("abc", "abd"), 0);
    EXPECT_EQ(str::casecmp("ab", "abc"), -'c'); // end of the first string: minus the second's byte
    EXPECT_GT(str::casecmp("abc", "ab"), 0);
    EXPECT_NE(str::casecmp("ä", "Ä"), 0); // bytes of 0x80 and above compare by value
    // ncasecmp: the 0 bytes do not end the comparison.
    const char a[4] = {'a', 'b', 0, 'x'};
    const char b[4] = {'A', 'B', 0, 'y'};
    EXPECT_NE(str::ncasecmp(a, b, 4), 0);
    EXPECT_EQ(str::ncasecmp(a, b, 3), 0);
    EXPECT_EQ(str::ncasecmp(a, b, 0), 0);
}

TEST(StrUtil, CopyDupNlenLower) {
    char buf[5];
    EXPECT_EQ(str::copy("hello world", buf, sizeof(buf)), 4u);
    EXPECT_STREQ(buf, "hell");
    EXPECT_EQ(str::copy(nullptr, buf, sizeof(buf)), 0u);
    EXPECT_STREQ(buf, "");
    buf[0] = 'z';
    EXPECT_EQ(str::copy("abc", buf, 0), 0u);
    EXPECT_EQ(buf[0], 'z');
    EXPECT_EQ(str::copy("abc", nullptr, 10), 0u);

    char* d = str::dup("text");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, "text");
    std::free(d);
    EXPECT_EQ(str::dup(nullptr), nullptr);

    EXPECT_EQ(str::nlen("abcdef", 3), 3u);
    EXPECT_EQ(str::nlen("ab", 3), 2u);
    EXPECT_EQ(str::nlen("abc", 0), 0u);

    char s[] = "MiXeD Ä 09";
    str::to_lower(s);
    EXPECT_STREQ(s, "mixed Ä 09");
}

TEST(StrUtil, Split) {
    char text[] = "a, b, , c";
    char* parts[8];
    ASSERT_EQ(str::split(text, parts, 8, ", "), 4u);
    EXPECT_STREQ(parts[0], "a");
    EXPECT_STREQ(parts[1], "b");
    EXPECT_STREQ(parts[2], "");
    EXPECT_STREQ(parts[3], "c");

    char full[] = "1;2;3;4";
    ASSERT_EQ(str::split(full, parts, 2, ";"), 2u);
    EXPECT_STREQ(parts[0], "1");
    EXPECT_STREQ(parts[1], "2"); // later separators are still cut
    EXPECT_EQ(std::memcmp(full,
                          "1\0"
                          "2\0"
                          "3\0"
                          "4",
                          8),
              0);

    char whole[] = "x;y";
    EXPECT_EQ(str::split(whole, parts, 4, ""), 1u);
    EXPECT_STREQ(parts[0], "x;y");
    EXPECT_EQ(str::split(whole, parts, 4, nullptr), 1u);
    EXPECT_EQ(str::split(whole, parts, 0, ";"), 0u);
}

TEST(StrCharset, Utf8ToUcs2) {
    struct Case {
        const char* in;
        std::vector<uint16_t> units;
    };
    const Case cases[] = {
        {"aé€", {'a', 0xe9, 0x20ac}},
        {"a\xf0\x9f\x98\x80"
         "b",
         {'a', 'b'}}, // four-byte characters are dropped
        {"a\x80\x81"
         "b",
         {'a', 'b'}}, // stray continuation bytes
        {"a\xc3"
         "b",
         {'a', 'b'}}, // missing continuation
        {"\xe2\x82"
         "x",
         {'x'}},              // three-byte lead with one continuation
        {"\xc0\xaf", {0x2f}}, // overlong forms are accepted
        {"", {}},
    };
    for (const auto& c : cases) {
        uint16_t out[16];
        size_t n = str::utf8_to_ucs2(c.in, out, 16);
        EXPECT_EQ(std::vector<uint16_t>(out, out + n), c.units) << c.in;
    }
    uint16_t out[3] = {9, 9, 9};
    EXPECT_EQ(str::utf8_to_ucs2("abcdef", out, 2), 2u);
    EXPECT_EQ(out[2], 9); // no terminator
    EXPECT_EQ(str::utf8_to_ucs2z("abcdef", out, 3), 2u);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(str::utf8_to_ucs2(nullptr, out, 3), 0u);
}

TEST(StrCharset, Ucs2ToUtf8Bounds) {
    const uint16_t in[] = {'a', 0xe9, 0x20ac, 0xd800, 0};
    char out[16];
    EXPECT_EQ(str::ucs2_to_utf8(in, out, sizeof(out)), 9u);
    EXPECT_STREQ(out, "aé€\xed\xa0\x80"); // surrogate units encoded like any other
    // Stops before a sequence that does not fit in cap - 1.
    EXPECT_EQ(str::ucs2_to_utf8(in, out, 5), 3u);
    EXPECT_STREQ(out, "aé");
    EXPECT_EQ(str::ucs2_to_utf8(nullptr, out, 5), 0u);
    EXPECT_STREQ(out, "");
    const uint16_t counted[] = {'x', 0, 'y'};
    EXPECT_EQ(str::ucs2n_to_utf8(counted, 3, out, sizeof(out)), 3u);
    EXPECT_EQ(std::memcmp(out, "x\0y", 4), 0);
}

TEST(StrCharset, Utf16ToUtf8) {
    const uint16_t pair[] = {'a', 0xd83d, 0xde00, 'b', 0};
    char out[16];
    EXPECT_EQ(str::utf16_to_utf8(pair, out, 15), 6u);
    EXPECT_STREQ(out, "a\xf0\x9f\x98\x80"
                      "b");
    // The limit counts data bytes; the terminator comes after them.
    EXPECT_EQ(str::utf16_to_utf8(pair, out, 4), 1u);
    EXPECT_STREQ(out, "a");
    EXPECT_EQ(str::utf16_to_utf8(pair, out, 5), 5u);
}

TEST(StrCharset, Utf16TrailingLoneSurrogateStaysInside) {
    // Heap buffers of the exact size: ASan reports any read past the terminator.
    struct Case {
        std::vector<uint16_t> in;
        const char* expected;
    };
    const Case cases[] = {
        {{'a', 0xd800, 0}, "a\xef\xbf\xbd"}, // trailing high surrogate
        {{0xdc00, 0}, "\xef\xbf\xbd"},       // lone low surrogate
        {{0xd800, 'x', 0},
         "\xef\xbf\xbd"
         "x"},                                     // high surrogate before a plain unit
        {{0xdbff, 0xdfff, 0}, "\xf4\x8f\xbf\xbf"}, // highest pair
    };
    for (const auto& c : cases) {
        auto in = std::make_unique<uint16_t[]>(c.in.size());
        std::copy(c.in.begin(), c.in.end(), in.get());
        char out[16];
        str::utf16_to_utf8(in.get(), out, sizeof(out) - 1);
        EXPECT_STREQ(out, c.expected);
    }
}

TEST(StrCharset, Latin1ToUcs2) {
    uint16_t out[8];
    EXPECT_EQ(str::latin1_to_ucs2("a\xe9\xff", out, 8), 3u);
    EXPECT_EQ(out[1], 0xe9);
    EXPECT_EQ(out[2], 0xff);
    EXPECT_EQ(str::latin1_to_ucs2("abcdef", out, 2), 2u);
    EXPECT_EQ(str::latin1_to_ucs2(nullptr, out, 2), 0u);
}

TEST(StrHex, ToHexFromHex) {
    const uint8_t bytes[] = {0x00, 0x0a, 0xff, 0x7e};
    char hex[9];
    str::to_hex(bytes, 4, hex);
    EXPECT_STREQ(hex, "000aff7e");

    uint8_t out[4] = {1, 1, 1, 1};
    const char* end = nullptr;
    const char* text = "0aFg";
    EXPECT_EQ(str::from_hex(text, &end, out, 4, true), 1u);
    EXPECT_EQ(end, text + 3); // the g, second character of the broken pair
    const uint8_t expected[4] = {0x0a, 0, 0, 0};
    EXPECT_EQ(std::memcmp(out, expected, 4), 0);

    const char* full = "00112233";
    EXPECT_EQ(str::from_hex(full, &end, out, 2, false), 2u);
    EXPECT_EQ(end, full + 4); // after the last pair when the maximum was reached
    EXPECT_EQ(str::from_hex("zz", &end, out, 2, false), 0u);

    std::memset(out, 0x55, 4);
    EXPECT_EQ(str::from_hex(nullptr, out, 4, true), 0u);
    EXPECT_EQ(std::memcmp(out, "\0\0\0\0", 4), 0);
    EXPECT_EQ(str::from_hex("AB", out, 0, true), 0u);
}

TEST(StrHex, RoundTripRandom) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; round++) {
        std::vector<uint8_t> data(rng() % 64);
        for (auto& b : data) b = uint8_t(rng());
        std::vector<char> hex(2 * data.size() + 1);
        str::to_hex(data.data(), data.size(), hex.data());
        std::vector<uint8_t> back(data.size() + 1);
        EXPECT_EQ(str::from_hex(hex.data(), back.data(), back.size(), false), data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    }
}

TEST(StrUrl, EncodeDecode) {
    char out[64];
    EXPECT_EQ(str::url_encode("a b~c/ä", out, sizeof(out)), 16u);
    EXPECT_STREQ(out, "a+b%7Ec%2F%C3%A4");
    EXPECT_EQ(str::url_encode("*-._AZaz09", out, sizeof(out)), 10u);
    EXPECT_STREQ(out, "*-._AZaz09");
    // An escape that does not fit is not started.
    EXPECT_EQ(str::url_encode("ab/c", out, 5), 2u);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(str::url_encode(nullptr, out, 5), 0u);
    EXPECT_STREQ(out, "");

    EXPECT_EQ(str::url_decode("%41%00B+%zz", out, sizeof(out)), 6u);
    EXPECT_STREQ(out, "AB %zz");
    EXPECT_EQ(str::url_decode("%4", out, sizeof(out)), 2u);
    EXPECT_STREQ(out, "%4");
    EXPECT_EQ(str::url_decode("abcdef", out, 4), 3u);
    EXPECT_STREQ(out, "abc");

    char inplace[] = "x%2By+z%20";
    EXPECT_EQ(str::url_decode_inplace(inplace), 6u);
    EXPECT_STREQ(inplace, "x+y z ");
    char same[] = "a%3Db";
    EXPECT_EQ(str::url_decode(same, same, sizeof(same)), 3u);
    EXPECT_STREQ(same, "a=b");
    EXPECT_EQ(str::url_decode_inplace(nullptr), 0u);
}

TEST(StrUrl, RoundTripRandom) {
    std::mt19937 rng(11);
    for (int round = 0; round < 200; round++) {
        std::string s(rng() % 40, ' ');
        for (auto& c : s) c = char(1 + rng() % 255); // no 0 byte: a decoded 0 is dropped
        std::vector<char> enc(3 * s.size() + 1), dec(s.size() + 1);
        str::url_encode(s.c_str(), enc.data(), enc.size());
        EXPECT_EQ(str::url_decode(enc.data(), dec.data(), dec.size()), s.size());
        EXPECT_EQ(std::string(dec.data()), s);
    }
}

TEST(Base64, EncodeDecodeTable) {
    struct Case {
        std::string data;
        const char* text;
    };
    const Case cases[] = {{"", ""},
                          {"f", "Zg=="},
                          {"fo", "Zm8="},
                          {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="},
                          {"fooba", "Zm9vYmE="},
                          {"foobar", "Zm9vYmFy"},
                          {std::string("\xff\xfe\0", 3), "//4A"}};
    for (const auto& c : cases) {
        char out[32];
        EXPECT_EQ(base64_encode(c.data.data(), out, int(c.data.size())), int(std::strlen(c.text)));
        EXPECT_STREQ(out, c.text);
        char dec[32];
        EXPECT_EQ(base64_decode(c.text, dec, sizeof(dec)), c.data.size());
        EXPECT_EQ(std::string(dec, c.data.size()), c.data);
        EXPECT_EQ(dec[c.data.size()], 0);
    }
    char out[4] = "xyz";
    EXPECT_EQ(base64_encode("abc", out, -1), 0);
    EXPECT_STREQ(out, "");
}

TEST(Base64, DecodeRules) {
    char out[16];
    EXPECT_EQ(base64_decode("TWFu", out, sizeof(out)), 3u);
    EXPECT_STREQ(out, "Man");
    EXPECT_EQ(base64_decode("TWE=", out, sizeof(out)), 2u);
    EXPECT_STREQ(out, "Ma");
    EXPECT_EQ(base64_decode("TQ==", out, sizeof(out)), 1u);
    EXPECT_STREQ(out, "M");
    EXPECT_EQ(base64_decode("TWFuTQ", out, sizeof(out)), 3u); // a short last group yields nothing
    EXPECT_STREQ(out, "Man");
    // A line break repeats the previous character's value instead of being skipped.
    EXPECT_EQ(base64_decode("TW\nFu", out, sizeof(out)), 3u);
    char expected[4];
    base64_decode("TWWF", expected, sizeof(expected));
    EXPECT_EQ(std::memcmp(out, expected, 3), 0);
    // The padding count is never reset: a group after "=" yields fewer bytes.
    EXPECT_EQ(base64_decode("TWE=TWFu", out, sizeof(out)), 4u);
    // Capacity: at most cap - 1 bytes, then the terminator.
    EXPECT_EQ(base64_decode("TWFuTWFu", out, 5), 4u);
    EXPECT_STREQ(out, "ManM");
    EXPECT_EQ(base64_decode("TWFu", out, 1), 0u);
    EXPECT_EQ(out[0], 0);
}

TEST(Base64, RoundTripRandom) {
    std::mt19937 rng(3);
    for (int round = 0; round < 300; round++) {
        std::vector<uint8_t> data(rng() % 100);
        for (auto& b : data) b = uint8_t(rng());
        std::vector<char> text(4 * ((data.size() + 2) / 3) + 1);
        int len = base64_encode(data.data(), text.data(), int(data.size()));
        EXPECT_EQ(size_t(len), text.size() - 1);
        std::vector<uint8_t> back(data.size() + 1);
        EXPECT_EQ(base64_decode(text.data(), back.data(), back.size()), data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    }
}

} // namespace
