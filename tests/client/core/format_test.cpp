#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "client/core/format.h"
#include "client/core/ipaddr.h"

namespace {

// Formats with a generous limit; checks the returned length against the text.
std::string fmt(const char* format, ...) {
    char buf[4096];
    va_list args;
    va_start(args, format);
    int n = str::vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    EXPECT_EQ(size_t(n), std::strlen(buf)) << format;
    return std::string(buf, size_t(n));
}

// Formats with an exact limit into a buffer followed by guard bytes.
std::string fmt_limited(size_t limit, const char* format, ...) {
    std::vector<char> buf(limit + 8, '#');
    va_list args;
    va_start(args, format);
    int n = str::vformat(buf.data(), limit, format, args);
    va_end(args);
    EXPECT_LE(size_t(n), limit);
    for (size_t i = limit; i < buf.size(); i++) EXPECT_EQ(buf[i], '#') << "guard byte " << i;
    return std::string(buf.data(), size_t(n));
}

IPaddr addr(const char* text) {
    const char* end;
    IPaddr a = IPaddr::from_str(text, &end);
    EXPECT_NE(end, text) << text;
    return a;
}

TEST(Format, Integers) {
    EXPECT_EQ(fmt("%i|%u|%x|%X|%p", -1, 4294967295u, 255, 255, 0x1234ull), "-1|4294967295|ff|FF|1234");
    EXPECT_EQ(fmt("%lu", 0x100000001ull), "1"); // a single l reads 32 bits
    EXPECT_EQ(fmt("%llu", 0x100000001ull), "4294967297");
    EXPECT_EQ(fmt("%lli", -9000000000ll), "-9000000000");
    EXPECT_EQ(fmt("%llx", 0xfedcba9876543210ull), "fedcba9876543210");
    EXPECT_EQ(fmt("%hi|%hu|%hx", 0x12345, 0x1ffff, 0xabcdef), "9029|65535|cdef");
    EXPECT_EQ(fmt("%hi", 0xffff), "-1");
    EXPECT_EQ(fmt("%i", int(0x80000000)), "-2147483648");
    EXPECT_EQ(fmt("%lli", (long long)0x8000000000000000ull), "-9223372036854775808");
}

TEST(Format, Padding) {
    struct Case {
        const char* format;
        int value;
        const char* expected;
    };
    const Case cases[] = {
        {"%5i", 42, "   42"},      {"%-5i", 42, "42   "},     {"%05i", 42, "00042"},
        {"%+i", 42, "+42"},        {"% i", 42, " 42"},        {"%+ i", 42, "+42"},
        {"% i", -42, "-42"},       {"%.3i", 7, "007"},        {"%.0i", 0, ""},
        {"%5.0i", 0, "     "},     {"%#x", 255, "0xff"},      {"%#X", 255, "0XFF"},
        {"%#x", 0, "0"},           {"%#8x", 255, "    0xff"}, {"%#08x", 255, "0x0000ff"},
        {"%08.3i", 7, "     007"}, // a precision cancels the 0 flag
        {"%-05i", 42, "42   "},    // "-" cancels "0"
        {"%0-5i", 42, "42   "},    {"%05i", -42, "-0042"},    {"%+05i", 42, "+0042"},
        {"%.5x", 0xab, "000ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt(c.format, c.value), c.expected) << c.format;
    EXPECT_EQ(fmt("%*i|%-*i", 4, 1, 4, 2), "   1|2   ");
    EXPECT_EQ(fmt("%*i", -4, 1), "1   "); // negative width means "-"
    EXPECT_EQ(fmt("%.*i", 3, 5), "005");
    EXPECT_EQ(fmt("%.*i", -1, 5), "5"); // negative precision means none
    EXPECT_EQ(fmt("%#llp", 0xabcull), "0xabc");
    EXPECT_EQ(fmt("%#p", 0ull), "0");
}

TEST(Format, TextConversions) {
    EXPECT_EQ(fmt("%s", (const char*)nullptr), "(NULL)");
    EXPECT_EQ(fmt("%.2s", "abcdef"), "ab");
    EXPECT_EQ(fmt("%5s", "ab"), "   ab");
    EXPECT_EQ(fmt("%-5s", "ab"), "ab   ");
    EXPECT_EQ(fmt("%c%c", 'o', 0x100 + 'k'), "ok");
    EXPECT_EQ(fmt("%3c|%-3c", 'x', 'y'), "  x|y  ");
    EXPECT_EQ(fmt("%.0c", 'z'), "z"); // precision ignored
    EXPECT_EQ(fmt("%t|", 3), "   |");
    EXPECT_EQ(fmt("%t|", -3), "|");
    EXPECT_EQ(fmt("%f %% %5%"), "f %     %");
    EXPECT_EQ(fmt("end%"), "end");
    EXPECT_EQ(fmt("end%-5"), "end");
    // The precision need not fall inside a terminated string.
    const char unterminated[3] = {'a', 'b', 'c'};
    EXPECT_EQ(fmt("%.3s", unterminated), "abc");
}

TEST(Format, Dates) {
    struct tm t = {};
    t.tm_mday = 31;
    t.tm_mon = 0;
    t.tm_year = 124;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 7;
    EXPECT_EQ(fmt("%d", &t), "31.01.2024-23:59:07");
    EXPECT_EQ(fmt("%D", &t), "20240131-235907");
    EXPECT_EQ(fmt("%.10d", &t), "31.01.2024");
    EXPECT_EQ(fmt("%22D|", &t), "       20240131-235907|");

    // Fields outside their ranges (a struct filled by hand) are printed whole, not written past
    // the engine's local buffer.
    struct tm wild = {};
    wild.tm_mday = wild.tm_mon = wild.tm_year = wild.tm_hour = wild.tm_min = wild.tm_sec = INT_MIN;
    EXPECT_EQ(fmt("%d", &wild), "-2147483648.-2147483647.-2147481748--2147483648:-2147483648:-2147483648");
    EXPECT_EQ(fmt("%D", &wild), "-2147481748-2147483647-2147483648--2147483648-2147483648-2147483648");
}

TEST(Format, Addresses) {
    IPaddr v4 = addr("::ffff:10.0.0.1");
    EXPECT_EQ(fmt("%a", &v4), "10.0.0.1");
    EXPECT_EQ(fmt("%#a", &v4), "10.0.0.1");
    IPaddr v6 = addr("2001:db8::1");
    EXPECT_EQ(fmt("%#a", &v6), "[2001:db8::1]");
    EXPECT_EQ(fmt("%a", &v6), "2001:db8::1");
    IPaddr full = addr("1111:2222:3333:4444:5555:6666:7777:8888");
    EXPECT_EQ(fmt("%#a", &full), "[1111:2222:3333:4444:5555:6666:7777:8888]");
    EXPECT_EQ(fmt("%a", (const IPaddr*)nullptr), "NULL");
    EXPECT_EQ(fmt("%12a|%-12a|%.4a", &v4, &v4, &v4), "    10.0.0.1|10.0.0.1    |10.0");

    const uint8_t mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    EXPECT_EQ(fmt("%m", mac), "00-1a-2b-3c-4d-5e");
    const uint8_t quad[4] = {0xc0, 0xa8, 0x01, 0x02};
    EXPECT_EQ(fmt("%A", quad), "192.168.1.2");
    EXPECT_EQ(fmt("%.3A", quad), "192");
}

TEST(Format, HexBytes) {
    const uint8_t bytes[3] = {0x01, 0xab, 0xff};
    EXPECT_EQ(fmt("%.*H", 3, bytes), "01abff");
    EXPECT_EQ(fmt("%6H", bytes), "01abff");
    EXPECT_EQ(fmt("%.0H|", bytes), "|");
    // With two characters of room left, %6H ends the formatting and writes none of it.
    EXPECT_EQ(fmt_limited(4, "ab%6Hcd", bytes), "ab");
    EXPECT_EQ(fmt_limited(8, "ab%6Hcd", bytes), "ab01abff");

    // The recording file name of the media service.
    uint8_t id[16];
    for (int i = 0; i < 16; i++) id[i] = uint8_t(i * 17);
    const uint8_t tag[6] = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01};
    EXPECT_EQ(fmt("%.*s/%32H-%12H-%u-%s%E.pcap", 3, "recxyz", id, tag, 7u, "call", " a/b"),
              "rec/00112233445566778899aabbccddeeff-deadbeef0001-7-call+a%2Fb.pcap");
}

TEST(Format, HexDumpLine) {
    uint8_t data[20];
    for (int i = 0; i < 20; i++) data[i] = uint8_t(0x41 + i);
    data[1] = 0x05;
    data[2] = 0x80;
    data[3] = 0x7f;
    std::string line = fmt("%#H", data);
    ASSERT_EQ(line.size(), 69u);
    EXPECT_EQ(line, "41 05 80 7f  45 46 47 48  49 4a 4b 4c  4d 4e 4f 50   A..\x7f"
                    "EFGHIJKLMNOP");
    // Three bytes: the remaining columns are blanks, the line keeps its length.
    std::string shortline = fmt("%#.3H|", data);
    EXPECT_EQ(shortline, std::string("41 05 80") + std::string(45, ' ') + "A.." + std::string(13, ' ') + "|");
    EXPECT_EQ(fmt("%#.0H|", nullptr), std::string(69, ' ') + "|"); // shows nothing, reads nothing
    // Fewer than 69 characters of room: the line is not written.
    EXPECT_EQ(fmt_limited(70, "x%#Hy", data).size(), 70u);
    EXPECT_EQ(fmt_limited(69, "x%#Hy", data), "x");
}

TEST(Format, ObjectIdentifiers) {
    const uint8_t oid1[] = {0x06, 0x2b, 0x06, 0x01, 0x02, 0x01, 0x01};
    EXPECT_EQ(fmt("%o", oid1), "1.3.6.1.2.1.1");
    const uint8_t oid2[] = {0x03, 0x2b, 0x06, 0x01};
    EXPECT_EQ(fmt("%o", oid2), "1.3.6.1");
    // Multi-byte subidentifiers: 1.2.840.113549.1.1.11 (sha256WithRSAEncryption).
    const uint8_t oid3[] = {0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b};
    EXPECT_EQ(fmt("%o", oid3), "1.2.840.113549.1.1.11");
    // First subidentifier of 80 and above belongs to arc 2.
    const uint8_t oid4[] = {0x03, 0x88, 0x37, 0x03};
    EXPECT_EQ(fmt("%o", oid4), "2.999.3");
    // A subidentifier cut by the length is not read beyond it.
    const uint8_t oid5[] = {0x02, 0x2b, 0x86, 0x01};
    EXPECT_EQ(fmt("%o", oid5), "1.3");

    // More arcs than the table holds are cut, not written past it.
    std::vector<uint8_t> big(1 + 200, 0x01);
    big[0] = 200;
    std::string text = fmt("%o", big.data());
    EXPECT_EQ(std::count(text.begin(), text.end(), '.'), 131);

    uint32_t arcs[4];
    EXPECT_EQ(asn1_oid_decode(oid1, arcs, 4), 4u);
    EXPECT_EQ(arcs[3], 1u);
}

TEST(Format, UrlConversions) {
    EXPECT_EQ(fmt("%E", "a b&c"), "a+b%26c");
    EXPECT_EQ(fmt("%e", "a+b%26c%%d"), "a b&c%d");
    EXPECT_EQ(fmt("%e|", "x%4"), "x%4|");     // fewer than two characters left: copied
    EXPECT_EQ(fmt("%e|", "%00y%zA"), "y\n|"); // a decoded 0 is dropped, non-hex counts as 0
    EXPECT_EQ(fmt("%E|%e|%U", nullptr, nullptr, nullptr), "(NULL)|(NULL)|(NULL)");
    // Limits: a width bounds the output, an escape that does not fit ends the conversion.
    EXPECT_EQ(fmt("%4E|", "ab/c"), "ab|");
    EXPECT_EQ(fmt("%5E|", "ab/c"), "ab%2F|");
    EXPECT_EQ(fmt("%.2E|", "a/b"), "a%2F|"); // precision bounds the input
    EXPECT_EQ(fmt("%.3e|", "%41BC"), "A|");
    const uint16_t wide[] = {'a', ' ', 0xe9, 0x20ac, 'z', 0};
    EXPECT_EQ(fmt("%U", wide), "a+%E9%ACz");
    std::string long_text(2000, 'x');
    EXPECT_EQ(fmt("%E", long_text.c_str()).size(), 1024u);
}

TEST(Format, WideStrings) {
    const uint16_t wide[] = {'a', 0xe9, 0x20ac, 0xd800, 0};
    EXPECT_EQ(fmt("%S", wide), "aé€\xed\xa0\x80");
    EXPECT_EQ(fmt("%N", wide), "aé€\xed\xa0\x80");
    EXPECT_EQ(fmt("%.2S", wide), "aé");
    EXPECT_EQ(fmt("%.0S|", wide), "|");
    EXPECT_EQ(fmt("%5S|", wide), "aé|"); // the euro sign would end beyond 5 bytes
    EXPECT_EQ(fmt("%S", (const uint16_t*)nullptr), "(NULL)");
}

TEST(Format, PartyNumbers) {
    const uint8_t intl[] = {0x05, 0x91, '4', '9', '3', '0'};
    EXPECT_EQ(fmt("%n", intl), "I4930");
    const uint8_t restricted[] = {0x05, 0x01, 0xa0, '1', '2', '3'};
    EXPECT_EQ(fmt("%n", restricted), "R123");
    const uint8_t national[] = {0x04, 0x21, 0x80, '7', '7'};
    EXPECT_EQ(fmt("%n", national), "N77"); // presentation bits 00: no R
    EXPECT_EQ(fmt("%8n|", intl), "I4930   |");
    EXPECT_EQ(fmt("%-8n|", intl), "I4930   |");
    const uint8_t empty[] = {0x00};
    EXPECT_EQ(fmt("%4n|", empty), "    |");
    EXPECT_EQ(fmt("%3n|", nullptr), "   |");
    // A length of 1 with a presentation-less type: the byte after the element is not read.
    const uint8_t only_type[] = {0x01, 0x41};
    EXPECT_EQ(fmt("%n|", only_type), "S|");
}

TEST(Format, Identifiers) {
    EXPECT_EQ(fmt("%I", 0ull), "*");
    EXPECT_EQ(fmt("%I", 0x434241ull), "ABC");
    EXPECT_EQ(fmt("%I", 0x4847464544434241ull), "ABCDEFGH");
    EXPECT_EQ(fmt("%I", 0x4100000000004241ull), "AB"); // up to the first 0 byte
}

TEST(Format, Wrappers) {
    char buf[8];
    std::memset(buf, '#', sizeof(buf));
    EXPECT_EQ(str::snprintf(buf, 1, "%s", "abc"), 0);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], '#');
    EXPECT_EQ(str::snprintf(buf, 0, "%s", "abc"), 0);
    EXPECT_EQ(str::snprintf(buf, sizeof(buf), "%s", "abcdefghijk"), 7);
    EXPECT_STREQ(buf, "abcdefg");

    std::vector<char> big(0x8000 + 8, '#');
    std::string text(40000, 'q');
    EXPECT_EQ(str::sprintf(big.data(), "%s", text.c_str()), 0x7fff);
    EXPECT_EQ(big[0x7fff], 0);
    EXPECT_EQ(big[0x8000], '#');

    std::memset(buf, '#', sizeof(buf));
    struct Vsprintf {
        static int call(char* out, const char* format, ...) {
            va_list args;
            va_start(args, format);
            int n = str::vsprintf(out, format, args);
            va_end(args);
            return n;
        }
    };
    EXPECT_EQ(Vsprintf::call(buf, "%i", 12), 2);
    EXPECT_EQ(buf[2], '#'); // no terminator
}

TEST(Format, LimitEndsFormatting) {
    EXPECT_EQ(fmt_limited(5, "abcdefgh"), "abcde");
    EXPECT_EQ(fmt_limited(3, "%5i", 42), "   ");
    EXPECT_EQ(fmt_limited(0, "%s", "x"), "");
    EXPECT_EQ(fmt_limited(6, "%t%s", 4, "abc"), "    ab");
}

// Random formats and arguments against a limit: nothing is ever written past it (guard bytes,
// and ASan on the exact-size heap buffer), and the snprintf wrapper always terminates.
TEST(Format, RandomisedNeverWritesPastLimit) {
    std::mt19937 rng(12345);
    const char convs[] = "iuxXpcsdDAamIHoEeUSNnt%fz";
    const char flags[] = " +#-0";
    struct tm t = {};
    t.tm_year = 99;
    t.tm_mday = 1;
    IPaddr v6 = IPaddr::from_str("fe80::1:2");
    const uint8_t bytes[64] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t oid[] = {0x06, 0x2b, 0x06, 0x01, 0x82, 0x37, 0x01};
    const uint8_t party[] = {0x05, 0x91, '4', '9', '3', '0'};
    const uint16_t wide[] = {'h', 0xe9, 0x20ac, ' ', '/', 'x', 0};

    for (int round = 0; round < 20000; round++) {
        std::string format;
        int pieces = 1 + int(rng() % 6);
        for (int k = 0; k < pieces; k++) {
            if (rng() % 3 == 0) format += "lit";
            format += '%';
            for (int f = int(rng() % 3); f > 0; f--) format += flags[rng() % 5];
            if (rng() % 2) format += std::to_string(rng() % 80);
            if (rng() % 3 == 0) format += "." + std::to_string(rng() % 40);
            if (rng() % 4 == 0) format += "ll";
            format += convs[rng() % (sizeof(convs) - 1)];
        }
        // Arguments in the conversions' order; "ll" integers get a 64-bit argument.
        // Build a fixed argument pack large enough for any conversion: vformat reads only what
        // the format names, so the format is re-parsed here to choose each argument's type.
        std::vector<uint64_t> ints;
        std::vector<const void*> ptrs;
        std::string kinds;
        for (size_t i = 0; i < format.size(); i++) {
            if (format[i] != '%') continue;
            size_t j = i + 1;
            while (j < format.size() && std::strchr(" +#-0123456789.l", format[j])) j++;
            char c = format[j];
            bool ll = j >= 2 && format.compare(j - 2, 2, "ll") == 0;
            switch (c) {
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'c':
            case 't':
                kinds += ll && c != 'c' && c != 't' ? 'L' : 'i';
                break;
            case 'p':
            case 'I':
                kinds += 'L';
                break;
            case 's':
            case 'E':
            case 'e':
                kinds += 's';
                break;
            case 'd':
            case 'D':
                kinds += 'T';
                break;
            case 'a':
                kinds += 'a';
                break;
            case 'A':
            case 'm':
            case 'H':
                kinds += 'b';
                break;
            case 'o':
                kinds += 'o';
                break;
            case 'n':
                kinds += 'n';
                break;
            case 'U':
            case 'S':
            case 'N':
                kinds += 'w';
                break;
            default:
                break;
            }
            i = j;
        }
        size_t limit = rng() % 120;
        auto buf = std::make_unique<char[]>(limit + 1);
        std::memset(buf.get(), '#', limit + 1);
        // Up to six arguments; each kind maps to a fixed value of the right type.
        auto arg = [&](size_t k) -> uint64_t {
            if (k >= kinds.size()) return 0;
            switch (kinds[k]) {
            case 'i':
                return uint64_t(int(rng() % 200) - 50);
            case 'L':
                return rng() * 0x100000001ull;
            case 's':
                return uint64_t(uintptr_t("a b/c%41%%d+e"));
            case 'T':
                return uint64_t(uintptr_t(&t));
            case 'a':
                return uint64_t(uintptr_t(&v6));
            case 'b':
                return uint64_t(uintptr_t(bytes));
            case 'o':
                return uint64_t(uintptr_t(oid));
            case 'n':
                return uint64_t(uintptr_t(party));
            case 'w':
                return uint64_t(uintptr_t(wide));
            }
            return 0;
        };
        // All arguments are passed as 64-bit values: on x86-64 an int, a 64-bit integer and a
        // pointer all travel in the same integer slots, so the engine reads each as it expects.
        uint64_t a0 = arg(0), a1 = arg(1), a2 = arg(2), a3 = arg(3), a4 = arg(4), a5 = arg(5);
        int n = str::snprintf(buf.get(), limit + 1, format.c_str(), a0, a1, a2, a3, a4, a5, 0ull, 0ull, 0ull, 0ull,
                              0ull, 0ull);
        ASSERT_LE(size_t(n), limit) << format;
        ASSERT_EQ(buf[size_t(n)], 0) << format;
    }
}

} // namespace
