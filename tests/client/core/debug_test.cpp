/*
 * Reads back what the logging code prints to stderr and compares it with the expected lines:
 * category filtering, the two output switches, hex dumps and packet traces. Most tests open a
 * StderrCapture, make their calls and then take the captured lines. For packet traces, unhex turns
 * the lines back into bytes, and be16 and be32 pick out the header fields. The Debug object is
 * shared by the tests, so the fixture sets its switches again after each one.
 */
#include "client/core/debug.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/stderr_capture.h"

namespace {

// Minimal concrete IInstanceLog; a test sets the inherited logFlags to choose which categories
// print.
class TestInstance : public IInstanceLog {
public:
    const char* GetAppName() const override { return "test"; }
    const char* GetAppDomain() const override { return ""; }
};

// Builds the IPv4-mapped form: ff ff in bytes 10 and 11, then the four octets. The packet trace
// must recognise this layout to choose an IPv4 header.
IPaddr v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    IPaddr p;
    p.b[10] = p.b[11] = 0xff;
    p.b[12] = a;
    p.b[13] = b;
    p.b[14] = c;
    p.b[15] = d;
    return p;
}

// Undoes the trace layout: six spaces of indent, then two hex digits per byte. A wrong indent is
// reported but decoding goes on, and an odd digit at the end of a line is dropped.
std::vector<uint8_t> unhex(const std::vector<std::string>& lines) {
    std::vector<uint8_t> out;
    for (const auto& l : lines) {
        EXPECT_EQ(l.compare(0, 6, "      "), 0);
        for (size_t i = 6; i + 1 < l.size(); i += 2)
            out.push_back(static_cast<uint8_t>(std::stoi(l.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// The casts come before the shifts because a uint8_t promotes to a signed int, which cannot hold a
// value such as 0x80 << 24.
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint32_t be16(const uint8_t* p) {
    return uint32_t(p[0]) << 8 | p[1];
}

// Restores both switches whatever a test does to them.
class DebugTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT ends the test early, so a switch left off cannot silence the tests
    // that follow.
    void TearDown() override {
        Debug::GetInstance()->SetLogging(true);
        Debug::GetInstance()->SetHexdumps(true);
    }
};

TEST_F(DebugTest, TracePointerIsSetAtLoad) {
    ASSERT_NE(debug, nullptr);
    EXPECT_EQ(debug, Debug::GetInstance());
}

TEST_F(DebugTest, CategoryTables) {
    EXPECT_STREQ(log_category_label(0), "App");
    EXPECT_STREQ(log_category_label(11), "TCP");
    EXPECT_STREQ(log_category_label(37), "VDI Plugin");
    EXPECT_EQ(log_category_label(38), nullptr);
    EXPECT_EQ(log_category_ui_bit(1), 23); // Media
    EXPECT_EQ(log_category_ui_bit(6), 0);  // App
    EXPECT_EQ(log_category_ui_bit(21), 37);
    EXPECT_EQ(log_category_ui_bit(0), -1);
    EXPECT_EQ(log_category_ui_bit(22), -1);
    uint64_t offered = 0;
    // Each position from 1 to 21 adds its bit to the mask. The count below reaches 21 only if no
    // two positions share a bit.
    for (unsigned pos = 1; pos <= 21; pos++) {
        int bit = log_category_ui_bit(pos);
        // Stops the test here, since the next line would otherwise shift by -1.
        ASSERT_GE(bit, 0) << pos;
        offered |= 1ull << bit;
    }
    EXPECT_EQ(__builtin_popcountll(offered), 21);
    EXPECT_EQ(offered & LOG_DNS, 0u);
}

TEST_F(DebugTest, InstanceLogHonoursCategoryMask) {
    TestInstance inst;
    int evaluated = 0;
    auto count = [&] { return ++evaluated; };
    StderrCapture capture;
    inst.logFlags = LOG_UDP;
    inst.Log(LOG_TCP, "tcp line %d", 1);
    ILOG(&inst, LOG_TCP, "tcp macro %d", count());
    // 0x800 is bit 11, the index that carries the label "TCP", so the same two calls now print.
    inst.logFlags = 0x800;
    inst.Log(LOG_TCP, "tcp line %d", 2);
    ILOG(&inst, LOG_TCP, "tcp macro %d", count());
    inst.LogWrite("always %s", "written");
    auto lines = capture.Lines();
    // The macro line shows 1 although it is the second ILOG: count() was not called for the first
    // one.
    EXPECT_EQ(lines, (std::vector<std::string>{"tcp line 2", "tcp macro 1", "always written"}));
    EXPECT_EQ(evaluated, 1); // the disabled ILOG did not evaluate its arguments
}

TEST_F(DebugTest, SwitchesSilenceOutput) {
    uint8_t data[20] = {};
    IPaddr a = v4(10, 0, 0, 1), b = v4(10, 0, 0, 2);
    {
        StderrCapture capture;
        // Logging off silences all four calls, dumps and traces included; the hexdump switch is
        // not touched here.
        debug->SetLogging(false);
        debug->printf("hidden %d", 1);
        debug->printf_own("hidden own");
        debug->HexDumpData(data, sizeof(data));
        debug->TracePacket("n", "d", &a, &b, 17, data, sizeof(data), true, 0);
        EXPECT_EQ(capture.Stop(), "");
    }
    {
        StderrCapture capture;
        debug->SetLogging(true);
        // Hexdumps off stops only the dump and the trace; the printf line still appears.
        debug->SetHexdumps(false);
        debug->printf("shown %d", 2);
        debug->HexDumpData(data, sizeof(data));
        debug->TracePacket("n", "d", &a, &b, 17, data, sizeof(data), true, 0);
        EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"shown 2"}));
    }
}

TEST_F(DebugTest, HexDumpOfTwentyBytes) {
    uint8_t data[20];
    for (int i = 0; i < 20; i++) data[i] = static_cast<uint8_t>(0x41 + i); // "ABCD..."
    // Neither 0x00 nor 0x7F is printable, so both show as a dot in the character column.
    data[3] = 0x00;
    data[17] = 0x7F;
    StderrCapture capture;
    debug->HexDumpData(data, sizeof(data));
    // A null pointer or a zero length prints nothing, which is why only the two lines of the first
    // call are expected.
    debug->HexDumpData(nullptr, 5);
    debug->HexDumpData(data, 0);
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);

    char addr0[16], addr1[16];
    // The dump shows the low 32 bits of the address, so a 64-bit pointer is cut the same way here.
    std::snprintf(addr0, sizeof(addr0), "%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)));
    std::snprintf(addr1, sizeof(addr1), "%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(data + 16)));
    EXPECT_EQ(lines[0], std::string("      ") + addr0 +
                            " - 41 42 43 00  45 46 47 48  49 4A 4B 4C  4D 4E 4F 50   ABC.EFGHIJKLMNOP");
    EXPECT_EQ(lines[1], std::string("      ") + addr1 + " - 51 7F 53 54                                          Q.ST");
    EXPECT_EQ(lines[0].find("ABC."), lines[1].find("Q.ST")); // character columns line up
}

TEST_F(DebugTest, PacketTraceIpv4) {
    uint8_t payload[100];
    for (int i = 0; i < 100; i++) payload[i] = static_cast<uint8_t>(i);
    IPaddr src = v4(192, 168, 1, 10), dst = v4(10, 0, 0, 1);
    StderrCapture capture;
    debug->TracePacket("n", "d", &src, &dst, 17, payload, sizeof(payload), false, 0x2e);
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 6u);
    // 150 bytes are a 16-byte record header, 14 of Ethernet, 20 of IPv4 and 100 of payload.
    EXPECT_EQ(lines[0], "PCAP 150");
    // A full line holds 32 bytes as 64 digits. Four of them make 128 bytes, and the other 22 give
    // the last line its 44 digits.
    for (int i = 1; i <= 4; i++) EXPECT_EQ(lines[i].size(), 6u + 64);
    EXPECT_EQ(lines[5].size(), 6u + 44);
    for (const auto& l : lines)
        for (char ch : l.substr(6)) EXPECT_TRUE(std::isdigit(ch) || (ch >= 'a' && ch <= 'f')) << l;

    auto bytes = unhex({lines.begin() + 1, lines.end()});
    ASSERT_EQ(bytes.size(), 150u);
    EXPECT_EQ(be32(&bytes[8]), 134u);  // captured length: frame
    EXPECT_EQ(be32(&bytes[12]), 134u); // length on the wire
    // The fraction of the time stamp is in microseconds, so it stays below one million.
    EXPECT_LT(be32(&bytes[4]), 1000000u);
    const uint8_t* eth = &bytes[16];
    EXPECT_EQ(std::memcmp(eth, eth + 6, 6), 0);
    EXPECT_EQ(eth[0] & 0x03, 0x02); // locally administered, unicast
    EXPECT_EQ(be16(eth + 12), 0x0800u);
    const uint8_t* ip = &bytes[30];
    EXPECT_EQ(ip[0], 0x45);
    EXPECT_EQ(ip[1], 0x2e);
    EXPECT_EQ(be16(ip + 2), 120u);
    EXPECT_EQ(ip[8], 128);
    EXPECT_EQ(ip[9], 17);
    EXPECT_EQ(std::memcmp(ip + 12, src.b + 12, 4), 0);
    EXPECT_EQ(std::memcmp(ip + 16, dst.b + 12, 4), 0);
    // Adding the header's ten 16-bit words, checksum included, and folding the carries back in
    // gives 0xFFFF when the checksum is right.
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += be16(ip + i);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    EXPECT_EQ(sum, 0xFFFFu) << "header checksum";
    EXPECT_EQ(std::memcmp(&bytes[50], payload, 100), 0);
}

TEST_F(DebugTest, PacketTraceIpv6) {
    uint8_t payload[33] = {1, 2, 3};
    // One mapped IPv4 address and one real IPv6 address: a single IPv6 end is enough to get the
    // IPv6 form.
    IPaddr src = v4(10, 0, 0, 1), dst;
    dst.b[0] = 0xfe;
    dst.b[1] = 0x80;
    dst.b[15] = 7;
    StderrCapture capture;
    debug->TracePacket("n", "d", &src, &dst, 6, payload, sizeof(payload), true, 0);
    debug->TracePacket("n", "d", nullptr, nullptr, 17, payload, 1, true, 0);
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u + 4 + 1 + 3);
    // 16 + 14 + 40 for the IPv6 header + 33 of payload = 103 bytes, which fill three lines and
    // start a fourth.
    EXPECT_EQ(lines[0], "PCAP 103");
    auto bytes = unhex({lines.begin() + 1, lines.begin() + 5});
    ASSERT_EQ(bytes.size(), 103u);
    EXPECT_EQ(be32(&bytes[8]), 87u);
    EXPECT_EQ(be16(&bytes[16 + 12]), 0x86DDu);
    const uint8_t* ip = &bytes[30];
    EXPECT_EQ(be32(ip), 0x60000000u);
    EXPECT_EQ(be16(ip + 4), 33u);
    EXPECT_EQ(ip[6], 6);
    EXPECT_EQ(ip[7], 255);
    EXPECT_EQ(std::memcmp(ip + 8, src.b, 16), 0);
    EXPECT_EQ(std::memcmp(ip + 24, dst.b, 16), 0);
    EXPECT_EQ(std::memcmp(&bytes[70], payload, 33), 0);

    EXPECT_EQ(lines[5], "PCAP 71"); // no addresses: IPv6 form with zero addresses
    auto none = unhex({lines.begin() + 6, lines.end()});
    ASSERT_EQ(none.size(), 71u);
    // Bytes 38 to 69 are the two 16-byte addresses: the IPv6 header starts at 30 and its addresses
    // 8 bytes later.
    for (int i = 38; i < 70; i++) EXPECT_EQ(none[i], 0) << i;
}

TEST_F(DebugTest, OwnEngineLinesAreCut) {
    std::string longText(12000, 'z');
    StderrCapture capture;
    debug->printf_own(longText.c_str());
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // The rest of the text is dropped, not carried over to a second line.
    EXPECT_EQ(lines[0], std::string(Debug::OWN_LINE_SIZE - 1, 'z'));
}

} // namespace
