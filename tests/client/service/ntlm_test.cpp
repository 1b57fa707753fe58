// NTLM messages against the published protocol's known answers and, for other inputs, against
// python3-ntlm-auth computing the same responses.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "client/core/base64.h"
#include "client/core/str.h"
#include "client/service/ntlm.h"
#include "tests/support/bytes_text.h"
#include "tests/support/tls_test_util.h"

namespace {

// Low byte first, as NTLM stores its numbers: 0x3000 becomes 00 30. Bits above the sixteenth are
// cut off, and the vector must already reach past at + 1.
void put16(std::vector<uint8_t>& m, size_t at, uint32_t v) {
    m[at] = uint8_t(v), m[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& m, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) m[at + i] = uint8_t(v >> (8 * i));
}
uint32_t get16(const uint8_t* p) {
    return p[0] | uint32_t(p[1]) << 8;
}
uint32_t get32(const uint8_t* p) {
    // The casts come before the shifts because a byte promoted to int could be shifted into the
    // sign bit, for example 0xe2 << 24.
    return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A challenge message written independently of the reader: header, target name, target info.
std::vector<uint8_t> challenge(uint32_t flags, const std::vector<uint8_t>& serverChallenge,
                               const std::vector<uint8_t>& targetName, const std::vector<uint8_t>& targetInfo) {
    // The fixed part is 48 bytes: signature at 0, type at 8, name buffer at 12, flags at 20,
    // server challenge at 24 and info buffer at 40. Bytes 32 to 39 stay zero.
    std::vector<uint8_t> m(48, 0);
    // Eight bytes are the seven letters and the literal's closing zero, which belongs to the
    // signature.
    std::memcpy(m.data(), "NTLMSSP", 8);
    put32(m, 8, 2);
    put16(m, 12, uint32_t(targetName.size()));
    put16(m, 14, uint32_t(targetName.size()));
    put32(m, 16, 48);
    put32(m, 20, flags);
    // Copies eight bytes whatever the vector's size, so callers must pass at least that many.
    std::memcpy(&m[24], serverChallenge.data(), 8);
    put16(m, 40, uint32_t(targetInfo.size()));
    put16(m, 42, uint32_t(targetInfo.size()));
    // The target info follows the name directly: "Server" takes 12 bytes in UTF-16, which puts the
    // info at 60.
    put32(m, 44, uint32_t(48 + targetName.size()));
    m.insert(m.end(), targetName.begin(), targetName.end());
    m.insert(m.end(), targetInfo.begin(), targetInfo.end());
    return m;
}

std::string b64(const std::vector<uint8_t>& m) {
    // Reserves more than the encoding needs and then cuts to the returned length. For 48 bytes
    // that is 70 characters of room for 64 of Base64.
    std::string out(4 * (m.size() + 2) / 3 + 4, '\0');
    out.resize(size_t(base64_encode(m.data(), out.data(), int(m.size()))));
    return out;
}

std::vector<uint8_t> utf16(const char* s) {
    // Right for ASCII text only, since each byte becomes a unit with a zero high byte. No
    // terminator is added, so lengths are twice the letter count.
    std::vector<uint8_t> out;
    for (; *s; s++) out.push_back(uint8_t(*s)), out.push_back(0);
    return out;
}

// The security buffer at `at` of a message, as bytes.
std::vector<uint8_t> field(const uint8_t* m, size_t size, size_t at) {
    // A security buffer is a 16-bit length, a second 16-bit length that is skipped here, and a
    // 32-bit offset from the start of the message. For the buffer at 20 the offset is thus at 24.
    size_t n = get16(m + at), off = get32(m + at + 4);
    EXPECT_LE(off + n, size);
    return std::vector<uint8_t>(m + off, m + off + n);
}

const std::vector<uint8_t> SERVER_CHALLENGE = kolt_test::Unhex("0123456789abcdef");
// Fixed so that the responses can be compared with known bytes; the Python script gets the same
// value as hex text.
const uint8_t CLIENT_CHALLENGE[8] = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};
// MsvAvNbDomainName "Domain", MsvAvNbComputerName "Server", MsvAvEOL
const std::vector<uint8_t> TARGET_INFO =
    kolt_test::Unhex("02000c0044006f006d00610069006e0001000c00530065007200760065007200"
                     "00000000");

} // namespace

TEST(NtlmTest, Type1OfTheClientIs32BytesWithItsFlags) {
    NTLMType1Message m;
    // The five flags add up to 0x88203, the value expected at offset 12.
    m.AddFlags(0x2 | 0x1 | 0x200 | 0x80000 | 0x8000);
    ASSERT_EQ(m.GetSize(), 32u);
    const uint8_t* d = m.GetData();
    EXPECT_EQ(std::memcmp(d, "NTLMSSP\0", 8), 0);
    EXPECT_EQ(get32(d + 8), 1u);
    EXPECT_EQ(get32(d + 12), 0x00088203u);
    for (int i = 16; i < 32; i++) EXPECT_EQ(d[i], 0) << i;

    // Giving names sets 0x3000 without AddFlags(). The names follow the 32-byte header as plain
    // bytes, domain first: 32 + 3 + 2 = 37.
    NTLMType1Message named("DOM", "WS");
    ASSERT_EQ(named.GetSize(), 37u);
    EXPECT_EQ(get32(named.GetData() + 12), 0x3000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(named.GetData()) + 32, 5), "DOMWS");
}

TEST(NtlmTest, V2ResponsesEqualThePublishedVectors) {
    uint32_t flags = 0xe28a8233; // the vectors' challenge: Unicode, NTLM, extended session security
    std::string text = b64(challenge(flags, SERVER_CHALLENGE, utf16("Server"), TARGET_INFO));
    NTLMType2Message t2(text.c_str());
    EXPECT_EQ(t2.GetTargetName(), "Server");
    NTLMType3Message t3("User", "Password", "Domain", "COMPUTER", t2);
    // The challenge and the time both enter the hashed blob, so they are set before the message is
    // fetched.
    t3.SetClientChallenge(CLIENT_CHALLENGE);
    t3.SetTimestamp(0);
    const uint8_t* d = t3.GetData();
    size_t size = t3.GetSize();
    ASSERT_TRUE(t3.IsV2());

    std::vector<uint8_t> lm = field(d, size, 12), nt = field(d, size, 20);
    EXPECT_EQ(kolt_test::Hex(lm.data(), lm.size()), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    // The 48 extra bytes are the 16-byte proof, 28 bytes of blob header and 4 closing zeros. With
    // 36 bytes of target info the response is 84 bytes long.
    ASSERT_EQ(nt.size(), TARGET_INFO.size() + 48);
    EXPECT_EQ(kolt_test::Hex(nt.data(), 16), "68cd0ab851e51c96aabc927bebef6a1c");
    // the blob: versions, zeros, time 0, client challenge, zeros, target info, zeros
    EXPECT_EQ(kolt_test::Hex(nt.data() + 16, 28), "0101000000000000"
                                                  "0000000000000000"
                                                  "aaaaaaaaaaaaaaaa"
                                                  "00000000");
    // The target info starts at 44, after 16 bytes of proof and 28 of blob header, and must be
    // copied unchanged.
    EXPECT_TRUE(std::equal(TARGET_INFO.begin(), TARGET_INFO.end(), nt.begin() + 44));
    EXPECT_EQ(get32(nt.data() + nt.size() - 4), 0u);

    EXPECT_EQ(field(d, size, 28), utf16("Domain"));
    EXPECT_EQ(field(d, size, 36), utf16("User"));
    EXPECT_EQ(field(d, size, 44), utf16("COMPUTER"));
    for (int i = 52; i < 60; i++) EXPECT_EQ(d[i], 0) << "session key buffer " << i;
    // The answer does not echo the whole offer: 0x2 and 0x200 were set in the challenge too but
    // are missing here.
    EXPECT_EQ(get32(d + 60), 0x8000u | 0x1u | 0x80000u);
    // payload order: domain, user, workstation, LM response, NT response
    EXPECT_EQ(get32(d + 32), 64u);
    // Domain, user and workstation take 12, 8 and 16 bytes after the 64-byte header, so the LM
    // response starts at 100 and the NT response at 124. The whole message is 208 bytes.
    EXPECT_EQ(get32(d + 16), 64u + 12 + 8 + 16);
    EXPECT_EQ(get32(d + 24), 64u + 12 + 8 + 16 + 24);
    EXPECT_EQ(size, 64 + 24 + nt.size() + 12 + 8 + 16);
}

TEST(NtlmTest, V1ResponsesEqualThePublishedVectorsOnlyWhenAllowed) {
    // Neither 0x80000 nor any target info is offered, which leaves NTLMv1 as the only choice.
    std::string text = b64(challenge(0x200 | 0x2, SERVER_CHALLENGE, {}, {}));
    NTLMType2Message t2(text.c_str());
    // without the setting a challenge that offers only NTLMv1 is refused
    EXPECT_THROW(NTLMType3Message("User", "Password", nullptr, nullptr, t2), NTLMError);

    // The last argument is the setting that permits NTLMv1; the challenge is the one refused just
    // above.
    NTLMType3Message t3("User", "Password", "Domain", nullptr, t2, true);
    t3.AddFlags(0x4);
    const uint8_t* d = t3.GetData();
    size_t size = t3.GetSize();
    ASSERT_FALSE(t3.IsV2());
    std::vector<uint8_t> lm = field(d, size, 12), nt = field(d, size, 20);
    EXPECT_EQ(kolt_test::Hex(lm.data(), lm.size()), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
    EXPECT_EQ(kolt_test::Hex(nt.data(), nt.size()), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    // OEM strings stay bytes
    EXPECT_EQ(field(d, size, 36), std::vector<uint8_t>({'U', 's', 'e', 'r'}));
    // The 0x4 passed to AddFlags() is kept beside the flags the message sets itself, 0x8206 in
    // all.
    EXPECT_EQ(get32(d + 60), 0x8000u | 0x2u | 0x4u | 0x200u);
}

TEST(NtlmTest, NtHashIsMd4OfTheUtf16Password) {
    uint8_t h[16];
    // Checks the hash on its own, so a failure here is told apart from one in the later response
    // steps.
    NTLMType3Message::NtHash("Password", h);
    EXPECT_EQ(kolt_test::Hex(h, 16), "a4f49c406510bdcab6824ee7c30fd852");
}

TEST(NtlmTest, BrokenChallengesFailWithTheirTexts) {
    struct Case {
        std::string text;
        const char* error;
    };
    // Each broken message is a copy of this one with a single change, so only that change can
    // cause the error. It is 86 bytes long: 48 fixed, 2 of name and 36 of info.
    std::vector<uint8_t> good = challenge(0x80201, SERVER_CHALLENGE, utf16("S"), TARGET_INFO);
    std::vector<uint8_t> wrongType = good;
    put32(wrongType, 8, 3);
    std::vector<uint8_t> noVersion = good;
    // Clears both 0x200 and 0x80000, so neither NTLM version is on offer.
    put32(noVersion, 20, 0x1);
    std::vector<uint8_t> badName = good;
    // An offset far beyond the 86 bytes of the message.
    put32(badName, 16, 4000);
    std::vector<uint8_t> thirty(good.begin(), good.begin() + 30);
    std::vector<uint8_t> shortText(good.begin(), good.begin() + 27);
    const Case cases[] = {
        {"TlRMTVNTUAACAAAA", "Message byte stream to short"},
        // 40 characters of Base64 that decode to 30 bytes: shorter than the fixed part
        {b64(thirty), "Message byte stream to short"},
        {b64(wrongType), "not a valid type 2 message"},
        {b64(noVersion), "neither support"},
        {b64(badName), "target name not available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // EXPECT_THROW would not show the text, and several cases differ only in that, so the
        // exception is caught and searched for the expected part.
        try {
            NTLMType2Message t2(c.text.c_str());
            ADD_FAILURE() << "accepted";
        } catch (const NTLMError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    // Makes sure the 30-byte case really is 40 characters of text, so that it tests the decoded
    // length and not merely a short string.
    ASSERT_GE(b64(thirty).size(), 40u);

    // target information outside the message fails the answer, not the reading
    std::vector<uint8_t> badInfo = good;
    put32(badInfo, 44, 5000);
    std::string text = b64(badInfo);
    NTLMType2Message t2(text.c_str());
    NTLMType3Message t3("u", "p", nullptr, nullptr, t2);
    EXPECT_THROW(t3.GetData(), NTLMError);
    // The empty user name is refused by the constructor itself, while the same challenge with a
    // user got that far and failed only in GetData().
    EXPECT_THROW(NTLMType3Message("", "p", nullptr, nullptr, t2), NTLMError);
}

// The same responses from python3-ntlm-auth for inputs beyond the published ones, a password
// outside ASCII among them. Its MD4 needs OpenSSL's legacy provider, switched on for the child.
TEST(NtlmTest, ResponsesMatchPythonNtlmAuth) {
    TempDir dir;
    WriteFile(dir.File("openssl.cnf"), "openssl_conf = init\n[init]\nproviders = p\n[p]\ndefault = d\nlegacy = l\n"
                                       "[d]\nactivate = 1\n[l]\nactivate = 1\n");
    // Takes seven arguments and prints four lines of hex in a fixed order: LMv2, NTLMv2, LMv1,
    // NTLMv1. The checks below pick them by index. Info only hands the raw target info back from
    // pack(), the call the library makes on it.
    const std::string script = R"(
import sys, binascii
from ntlm_auth.compute_response import ComputeResponse as C
class Info:
    def __init__(self, data): self.data = data
    def pack(self): return self.data
user, pw, dom, sc, cc, ts, info = sys.argv[1:8]
sc, cc, info = binascii.unhexlify(sc), binascii.unhexlify(cc), binascii.unhexlify(info)
ts = int(ts).to_bytes(8, 'little')
nt, _ = C._get_NTLMv2_response(user, pw, dom, sc, cc, ts, Info(info))
print(C._get_LMv2_response(user, pw, dom, sc, cc).hex())
print(nt.hex())
print(C._get_LMv1_response(pw, sc).hex())
print(C._get_NTLMv1_response(pw, sc)[0].hex())
)";
    WriteFile(dir.File("ntlm.py"), script);
    struct Case {
        const char* user;
        const char* password;
        const char* domain;
        std::string serverChallenge;
        uint64_t time;
    };
    // The inputs cover an empty domain, a UTF-8 password with letters outside ASCII, and a
    // password of 19 characters, beyond the 14 that an LM hash takes in.
    const Case cases[] = {
        {"alice", "s3cret!", "", "1122334455667788", 133000000000000000ull},
        {"Bob.Smith", "p\xc3\xa4ssw\xc3\xb6rd\xe2\x82\xac", "CORP", "f0e1d2c3b4a59687", 1ull},
        {"x", "ABCDEFGHIJKLMNOPQRS", "d", "0000000000000000", 0ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        // The shell sees this line. The single quotes keep "!" literal and let an empty domain
        // still count as an argument, so a new case must not contain a single quote itself.
        std::string cmd = "OPENSSL_CONF=" + dir.File("openssl.cnf") + " /usr/bin/python3 " + dir.File("ntlm.py") +
                          " '" + c.user + "' '" + c.password + "' '" + c.domain + "' " + c.serverChallenge +
                          " aaaaaaaaaaaaaaaa " + std::to_string(c.time) + " " +
                          kolt_test::Hex(TARGET_INFO.data(), TARGET_INFO.size());
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char line[1024];
        std::vector<std::string> lines;
        while (std::fgets(line, sizeof(line), p)) lines.push_back(std::string(line, std::strcspn(line, "\n")));
        // Output is read to its end first; pclose() then waits for the child. A Python error, such
        // as a missing module, gives a nonzero status and fails the test here.
        ASSERT_EQ(pclose(p), 0);
        ASSERT_EQ(lines.size(), 4u);

        std::vector<uint8_t> sc = kolt_test::Unhex(c.serverChallenge);
        // 0x80000 together with target info leads to the v2 answer, and 0x1 selects UTF-16
        // strings.
        std::string v2text = b64(challenge(0x80001, sc, {}, TARGET_INFO));
        NTLMType2Message v2(v2text.c_str());
        NTLMType3Message a(c.user, c.password, c.domain, nullptr, v2);
        a.SetClientChallenge(CLIENT_CHALLENGE);
        a.SetTimestamp(c.time);
        std::vector<uint8_t> lm = field(a.GetData(), a.GetSize(), 12), nt = field(a.GetData(), a.GetSize(), 20);
        EXPECT_EQ(kolt_test::Hex(lm.data(), lm.size()), lines[0]);
        EXPECT_EQ(kolt_test::Hex(nt.data(), nt.size()), lines[1]);

        // The same inputs again with only NTLMv1 on offer, which the final true argument below
        // permits.
        std::string v1text = b64(challenge(0x200, sc, {}, {}));
        NTLMType2Message v1(v1text.c_str());
        NTLMType3Message b(c.user, c.password, c.domain, nullptr, v1, true);
        lm = field(b.GetData(), b.GetSize(), 12), nt = field(b.GetData(), b.GetSize(), 20);
        // the LM hash upper-cases ASCII letters only; the library also folds other letters
        bool ascii = std::all_of(c.password, c.password + std::strlen(c.password), [](char ch) { return ch > 0; });
        // Where char is signed, the UTF-8 bytes of the second password are negative, so its LM
        // response is left out. Its NT response is still compared.
        if (ascii) {
            EXPECT_EQ(kolt_test::Hex(lm.data(), lm.size()), lines[2]);
        }
        EXPECT_EQ(kolt_test::Hex(nt.data(), nt.size()), lines[3]);
    }
}
