/*
 * Checks the SRTP session against libsrtp2, with both sides keyed from the same fixed bytes. Small
 * helpers build RTP and RTCP packets and wrap each library's protect and unprotect calls, so a
 * test can send a packet through one and compare the result with the other. The profile tests run
 * once per tag length; the later ones cover rollover, replay and malformed headers. Sessions
 * remember the sequence numbers they have seen, so the order of packets within a test is part of
 * what it checks.
 */
#include "client/media/srtp_session.h"

#include <gtest/gtest.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "client/media/rtp_packet.h"

namespace {

using Bytes = std::vector<uint8_t>;

// rtcp_report writes the same value byte by byte, so RTP and RTCP belong to one source.
constexpr uint32_t SSRC = 0x1234abcd;
const char* const PROFILE_80 = "SRTP_AES128_CM_SHA1_80";
const char* const PROFILE_32 = "SRTP_AES128_CM_SHA1_32";

// Fixed key material: every instance holds the same bytes, so two sessions built from it can read
// each other. The sums wrap at 256, as in key[5] = 225 + 35 = 260, stored as 4.
struct Keys {
    uint8_t key[16];
    uint8_t salt[14];
    Keys() {
        for (int i = 0; i < 16; i++) key[i] = uint8_t(0xe1 + 7 * i);
        for (int i = 0; i < 14; i++) salt[i] = uint8_t(0x0e + 13 * i);
    }
    // libsrtp takes the key and the salt as one run of 30 bytes, where our session takes them
    // apart.
    Bytes joined() const {
        Bytes v(key, key + 16);
        v.insert(v.end(), salt, salt + 14);
        return v;
    }
};

// One libsrtp2 session of one direction: the policy of the profile, RTCP with the same tag length
// as RTP (what our SRTCP sends), or RTCP only authenticated.
class Libsrtp {
public:
    Libsrtp(const Keys& keys, const char* profile, bool outbound, bool rtcpEncrypted = true) : key_(keys.joined()) {
        static const srtp_err_status_t initialized = srtp_init(); // once per process
        EXPECT_EQ(initialized, srtp_err_status_ok);
        srtp_policy_t policy;
        // Zero also ends the policy list, as srtp_create follows the next pointer until it is
        // null.
        std::memset(&policy, 0, sizeof(policy));
        if (std::strcmp(profile, PROFILE_32) == 0) {
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtcp);
        } else {
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
        }
        // Leaves out the encryption; the index word and the tag are still added.
        if (!rtcpEncrypted) policy.rtcp.sec_serv = sec_serv_auth;
        // Applies to whatever SSRC turns up, in one direction only, so a test that sends and
        // receives needs two objects.
        policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
        // Points into the member rather than at the constructor's argument, so the bytes stay in
        // place as long as the session.
        policy.key = key_.data();
        policy.window_size = 128;
        EXPECT_EQ(srtp_create(&session_, &policy), srtp_err_status_ok);
    }
    ~Libsrtp() { srtp_dealloc(session_); }
    // A copy would hold the same session_ and release it a second time.
    Libsrtp(const Libsrtp&) = delete;
    Libsrtp& operator=(const Libsrtp&) = delete;

    Bytes Protect(Bytes packet) {
        int length = int(packet.size());
        // libsrtp appends the tag in place, so the buffer is enlarged first and afterwards cut to
        // the length it reports.
        packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN);
        EXPECT_EQ(srtp_protect(session_, packet.data(), &length), srtp_err_status_ok);
        packet.resize(size_t(length));
        return packet;
    }
    Bytes ProtectRtcp(Bytes packet) {
        int length = int(packet.size());
        // SRTCP adds a four-byte word with the E bit and the packet index besides the tag.
        packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN + 4);
        EXPECT_EQ(srtp_protect_rtcp(session_, packet.data(), &length), srtp_err_status_ok);
        packet.resize(size_t(length));
        return packet;
    }
    // Decrypts in place and shrinks the caller's packet to the length libsrtp reports. The status
    // has to be checked before the content is used.
    srtp_err_status_t Unprotect(Bytes& packet) {
        int length = int(packet.size());
        srtp_err_status_t status = srtp_unprotect(session_, packet.data(), &length);
        packet.resize(size_t(length));
        return status;
    }
    srtp_err_status_t UnprotectRtcp(Bytes& packet) {
        int length = int(packet.size());
        srtp_err_status_t status = srtp_unprotect_rtcp(session_, packet.data(), &length);
        packet.resize(size_t(length));
        return status;
    }

private:
    Bytes key_;
    srtp_t session_ = nullptr;
};

Bytes rtp_header(uint16_t sequence, uint32_t timestamp, size_t csrcs = 0, size_t extensionWords = 0) {
    Bytes h(RTP_HEADER_SIZE);
    rtp_write_header(h.data(), false, 0, sequence, timestamp, SSRC);
    // The low four bits of the first byte count the CSRCs, so csrcs may be at most 15; a 16 would
    // run into 0x10, the extension bit.
    h[0] = uint8_t(h[0] | csrcs | (extensionWords ? 0x10 : 0));
    for (size_t i = 0; i < csrcs; i++)
        for (int b = 0; b < 4; b++) h.push_back(uint8_t(0xc0 + 4 * i + b));
    if (extensionWords) {
        // The extension's length counts 32-bit words without this four-byte header: 3 words add 4
        // + 12 = 16 bytes.
        Bytes ext = {0xbe, 0xde, uint8_t(extensionWords >> 8), uint8_t(extensionWords)};
        for (size_t i = 0; i < 4 * extensionWords; i++) ext.push_back(uint8_t(0x40 + i));
        h.insert(h.end(), ext.begin(), ext.end());
    }
    return h;
}

// Draws from the caller's generator, so successive payloads differ while a fixed seed keeps the
// run repeatable.
Bytes payload(std::mt19937& rng, size_t length) {
    Bytes v(length);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// The length field is the packet's size in words less one. With 6 words the packet has 8 + 24 = 32
// bytes, eight words, and the field says 7.
Bytes rtcp_report(std::mt19937& rng, size_t words) {
    // A receiver report header and SSRC, then report blocks of random words.
    Bytes v = {0x81, 201, uint8_t((words + 1) >> 8), uint8_t(words + 1), 0x12, 0x34, 0xab, 0xcd};
    Bytes rest = payload(rng, 4 * words);
    v.insert(v.end(), rest.begin(), rest.end());
    return v;
}

// Header and body are passed separately because the header is authenticated but stays readable. If
// protecting fails, the test is marked failed and an empty packet returned, so no null pointer is
// read.
Bytes ours_protect(ISrtpSession& s, const Bytes& header, const Bytes& body) {
    size_t length = 0;
    auto out = s.Protect(header.data(), header.size(), body.data(), body.size(), &length);
    EXPECT_TRUE(out);
    return out ? Bytes(out.get(), out.get() + length) : Bytes();
}

Bytes ours_protect_rtcp(ISrtpSession& s, const Bytes& packet) {
    size_t length = 0;
    auto out = s.ProtectRtcp(packet.data(), packet.size(), &length);
    EXPECT_TRUE(out);
    return out ? Bytes(out.get(), out.get() + length) : Bytes();
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Sequence numbers across the wrap, one going back over it (protected with the previous rollover
// counter), with payloads of every size class from empty to 1400 bytes.
const uint16_t SEQUENCES[] = {65534, 65535, 0, 65533, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// Used by index together with SEQUENCES, so both need the same number of entries, 20. Many lengths
// lie on or right beside a multiple of AES's 16-byte block, where a keystream error would show.
const size_t LENGTHS[] = {0, 1, 15, 16, 17, 31, 32, 33, 127, 160, 255, 256, 500, 1000, 1199, 1200, 1201, 1399, 1400, 2};

class SrtpProfileTest : public ::testing::TestWithParam<const char*> {};

// The keystream and the tag depend on nothing but key, salt, SSRC, packet index and content, so
// two correct senders must agree in every byte. The tag covers the rollover counter too, so a
// wrong guess at the wrap shows up here.
TEST_P(SrtpProfileTest, ProtectEqualsLibsrtpByteForByte) {
    Keys keys;
    auto ours = ISrtpSession::Create(keys.key, keys.salt, GetParam());
    ASSERT_TRUE(ours);
    Libsrtp theirs(keys, GetParam(), true);
    auto receiver = ISrtpSession::Create(keys.key, keys.salt, GetParam());
    std::mt19937 rng(7);
    for (size_t i = 0; i < std::size(SEQUENCES); i++) {
        Bytes header = rtp_header(SEQUENCES[i], 160 * uint32_t(i));
        Bytes body = payload(rng, LENGTHS[i]);
        Bytes mine = ours_protect(*ours, header, body);
        EXPECT_EQ(mine, theirs.Protect(cat(header, body))) << "sequence " << SEQUENCES[i] << " length " << LENGTHS[i];
        size_t plain = receiver->Unprotect(mine.data(), mine.size());
        ASSERT_EQ(plain, header.size() + body.size()) << "sequence " << SEQUENCES[i];
        // Unprotect works in place and returns the length without the tag; the bytes behind it are
        // cut off before comparing.
        mine.resize(plain);
        EXPECT_EQ(mine, cat(header, body));
    }
}

// Sends the same RTP packet and RTCP report both ways between the libraries. Each session object
// serves a single direction, so the sequence numbers sent never mix with those received.
TEST_P(SrtpProfileTest, EachUnprotectsTheOthersRtpAndRtcp) {
    Keys keys;
    auto oursOut = ISrtpSession::Create(keys.key, keys.salt, GetParam());
    auto oursIn = ISrtpSession::Create(keys.key, keys.salt, GetParam());
    Libsrtp theirsOut(keys, GetParam(), true);
    Libsrtp theirsIn(keys, GetParam(), false);
    std::mt19937 rng(11);
    size_t tag = std::strcmp(GetParam(), PROFILE_32) == 0 ? 4 : 10;
    for (size_t i = 0; i < std::size(SEQUENCES); i++) {
        Bytes plain = cat(rtp_header(SEQUENCES[i], 160 * uint32_t(i)), payload(rng, LENGTHS[i]));
        Bytes toThem = ours_protect(*oursOut, rtp_header(SEQUENCES[i], 160 * uint32_t(i)),
                                    Bytes(plain.begin() + RTP_HEADER_SIZE, plain.end()));
        ASSERT_EQ(theirsIn.Unprotect(toThem), srtp_err_status_ok) << "sequence " << SEQUENCES[i];
        EXPECT_EQ(toThem, plain);
        Bytes toUs = theirsOut.Protect(plain);
        size_t n = oursIn->Unprotect(toUs.data(), toUs.size());
        ASSERT_EQ(n, plain.size()) << "sequence " << SEQUENCES[i];
        toUs.resize(n);
        EXPECT_EQ(toUs, plain);

        Bytes report = rtcp_report(rng, i * 3); // from the 8-byte report without blocks
        Bytes rtcpToThem = ours_protect_rtcp(*oursOut, report);
        // The report grows by the index word and the tag: 20 bytes become 34 with the 10-byte tag
        // and 28 with the 4-byte one.
        EXPECT_EQ(rtcpToThem.size(), report.size() + 4 + tag);
        ASSERT_EQ(theirsIn.UnprotectRtcp(rtcpToThem), srtp_err_status_ok);
        EXPECT_EQ(rtcpToThem, report);
        Bytes rtcpToUs = theirsOut.ProtectRtcp(report);
        n = oursIn->UnprotectRtcp(rtcpToUs.data(), rtcpToUs.size());
        ASSERT_EQ(n, report.size());
        rtcpToUs.resize(n);
        EXPECT_EQ(rtcpToUs, report);
    }
}

// Encryption starts behind the CSRC list and the extension, so a receiver that misjudges where the
// header ends would decrypt the wrong bytes. The largest case has a header of 12 + 60 + 4 + 1020 =
// 1096 bytes, and the last has no payload at all.
TEST_P(SrtpProfileTest, CsrcsAndExtensionComeBackIntact) {
    Keys keys;
    Libsrtp theirs(keys, GetParam(), true);
    auto ours = ISrtpSession::Create(keys.key, keys.salt, GetParam());
    std::mt19937 rng(3);
    struct Case {
        size_t csrcs, extensionWords, length;
    } cases[] = {{2, 0, 160}, {0, 3, 160}, {15, 255, 40}, {1, 1, 0}};
    uint16_t sequence = 100;
    for (const Case& c : cases) {
        Bytes plain = cat(rtp_header(sequence++, 0, c.csrcs, c.extensionWords), payload(rng, c.length));
        Bytes packet = theirs.Protect(plain);
        size_t n = ours->Unprotect(packet.data(), packet.size());
        ASSERT_EQ(n, plain.size()) << c.csrcs << " csrcs, " << c.extensionWords << " extension words";
        packet.resize(n);
        EXPECT_EQ(packet, plain) << c.csrcs << " csrcs, " << c.extensionWords << " extension words";
    }
}

TEST_P(SrtpProfileTest, UnencryptedSrtcpIsAuthenticatedAndReturnedAsIs) {
    Keys keys;
    Libsrtp theirs(keys, GetParam(), true, false);
    auto ours = ISrtpSession::Create(keys.key, keys.salt, GetParam());
    std::mt19937 rng(5);
    Bytes report = rtcp_report(rng, 6);
    Bytes packet = theirs.ProtectRtcp(report);
    // The index word follows the report directly, and its top bit says whether the packet is
    // encrypted.
    EXPECT_EQ(packet[report.size()] & 0x80, 0); // the E bit is clear
    EXPECT_EQ(Bytes(packet.begin(), packet.begin() + long(report.size())), report);
    size_t n = ours->UnprotectRtcp(packet.data(), packet.size());
    ASSERT_EQ(n, report.size());
    packet.resize(n);
    EXPECT_EQ(packet, report);
    // Protected anew, so it has an index not yet seen: the first packet, sent again, could be
    // refused as a replay whatever its content. Byte 9 lies in the unencrypted report, so the tag
    // alone can reveal the change.
    packet = theirs.ProtectRtcp(report);
    packet[9] ^= 1;
    EXPECT_EQ(ours->UnprotectRtcp(packet.data(), packet.size()), 0u);
}

INSTANTIATE_TEST_SUITE_P(Profiles, SrtpProfileTest, ::testing::Values(PROFILE_80, PROFILE_32));

// An unknown profile gives no session, while a null one means the 80-bit tag. An RTP packet of 12
// + 20 bytes becomes 42 with that tag and 36 with the short one.
TEST(SrtpSessionTest, ProfilesAndTagLengths) {
    Keys keys;
    EXPECT_FALSE(ISrtpSession::Create(keys.key, keys.salt, "SRTP_AEAD_AES_128_GCM"));
    struct Case {
        const char* profile;
        size_t tag;
    } cases[] = {{nullptr, 10}, {PROFILE_80, 10}, {PROFILE_32, 4}};
    for (const Case& c : cases) {
        auto s = ISrtpSession::Create(keys.key, keys.salt, c.profile);
        ASSERT_TRUE(s);
        Bytes header = rtp_header(1, 0);
        Bytes body(20, 0x55);
        EXPECT_EQ(ours_protect(*s, header, body).size(), header.size() + body.size() + c.tag);
        Bytes report = {0x80, 200, 0, 1, 1, 2, 3, 4};
        EXPECT_EQ(ours_protect_rtcp(*s, report).size(), report.size() + 4 + c.tag);
    }
}

TEST(SrtpSessionTest, BadTagLeavesTheRolloverState) {
    Keys keys;
    Libsrtp theirs(keys, PROFILE_80, true);
    auto ours = ISrtpSession::Create(keys.key, keys.salt, PROFILE_80);
    Bytes body(50, 0x11);
    Bytes first = theirs.Protect(cat(rtp_header(65535, 0), body));
    ASSERT_EQ(ours->Unprotect(first.data(), first.size()), RTP_HEADER_SIZE + body.size());
    // A forgery in the middle of the sequence space: had it been stored, the next packet (rollover
    // counter 1) would be judged against it and fail.
    Bytes forged = first;
    // Just the sequence number changes, so the tag no longer fits. Coming after 65535, 30000 would
    // count as lying in rollover 1; if it were remembered, the genuine packet 0 would be 30000
    // behind it, far outside the replay window.
    forged[2] = 30000 >> 8;
    forged[3] = 30000 & 0xff;
    EXPECT_EQ(ours->Unprotect(forged.data(), forged.size()), 0u);
    Bytes next = theirs.Protect(cat(rtp_header(0, 160), body));
    EXPECT_EQ(ours->Unprotect(next.data(), next.size()), RTP_HEADER_SIZE + body.size());
}

// A receiver without history has nothing to compare the first number with. High values such as
// 65535 must not be taken for packets from before a wrap, so each one gets a fresh pair of
// sessions.
TEST(SrtpSessionTest, FirstPacketIsTakenWithRolloverZero) {
    Keys keys;
    for (uint16_t sequence : {uint16_t(0), uint16_t(9000), uint16_t(60000), uint16_t(65535)}) {
        Libsrtp theirs(keys, PROFILE_80, true);
        auto ours = ISrtpSession::Create(keys.key, keys.salt, PROFILE_80);
        Bytes packet = theirs.Protect(cat(rtp_header(sequence, 0), Bytes(30, 0x22)));
        EXPECT_EQ(ours->Unprotect(packet.data(), packet.size()), RTP_HEADER_SIZE + 30) << sequence;
    }
}

TEST(SrtpSessionTest, ReplaysAreDroppedAndReportedAsSuch) {
    Keys keys;
    Libsrtp theirs(keys, PROFILE_80, true);
    auto ours = ISrtpSession::Create(keys.key, keys.salt, PROFILE_80);
    std::vector<Bytes> sent;
    // 36 packets before the wrap and 100 after it: index 0 is sequence 65500, index 36 is sequence
    // 0 and index 135 is 99.
    for (uint16_t s = 65500; s != 100; s++) sent.push_back(theirs.Protect(cat(rtp_header(s, 0), Bytes(20, 0x33))));
    auto take = [&](size_t i) {
        // Unprotect overwrites its input, so a copy is used and the packet can be presented again
        // unchanged.
        Bytes copy = sent[i];
        bool replayed = false;
        size_t n = ours->Unprotect(copy.data(), copy.size(), &replayed);
        return std::make_pair(n, replayed);
    };
    // In order with gaps, across the wrap.
    for (size_t i = 0; i < sent.size(); i += 2) ASSERT_EQ(take(i).first, 32u) << i;
    // Index 134, sequence 98, the newest taken so far. Even indices have been received and odd
    // ones skipped, so top - 11, index 123, is still fresh while top - 10 is not.
    size_t top = sent.size() - 2;
    struct Case {
        size_t index;
        size_t length;
        bool replayed;
    } cases[] = {
        {top, 0, true},        // the newest again
        {top - 10, 0, true},   // an older one again
        {top - 11, 32, false}, // one skipped, within the window: late but fresh
        {top - 11, 0, true},   // and not twice
        {top - 63, 32, false}, // the window's oldest place
        {top - 64, 0, true},   // beyond the window: too old to tell, dropped
        {top - 100, 0, true},  // far beyond, before the wrap
        {top + 1, 32, false},  // new
    };
    // The order matters: the second top - 11 is a replay only because the first was accepted, and
    // top + 1 comes last since it moves the window.
    for (const Case& c : cases) {
        auto [n, replayed] = take(c.index);
        EXPECT_EQ(n, c.length) << c.index;
        EXPECT_EQ(replayed, c.replayed) << c.index;
    }
    // A forged packet is no replay.
    Bytes forged = theirs.Protect(cat(rtp_header(200, 0), Bytes(20, 0x33)));
    forged[15] ^= 4;
    // Starts as true, so the check below shows that Unprotect writes the flag even when it rejects
    // the packet for its tag.
    bool replayed = true;
    EXPECT_EQ(ours->Unprotect(forged.data(), forged.size(), &replayed), 0u);
    EXPECT_FALSE(replayed);
}

// SRTCP packets carry their index, so no rollover has to be estimated, and a jump from the first
// packet to the last of 80 is accepted at once.
TEST(SrtpSessionTest, SrtcpReplaysAreDropped) {
    Keys keys;
    auto sender = ISrtpSession::Create(keys.key, keys.salt, PROFILE_32);
    auto receiver = ISrtpSession::Create(keys.key, keys.salt, PROFILE_32);
    std::mt19937 rng(9);
    std::vector<Bytes> sent;
    for (int i = 0; i < 80; i++) sent.push_back(ours_protect_rtcp(*sender, rtcp_report(rng, 6)));
    auto take = [&](size_t i) {
        Bytes copy = sent[i];
        bool replayed = false;
        size_t n = receiver->UnprotectRtcp(copy.data(), copy.size(), &replayed);
        return std::make_pair(n, replayed);
    };
    EXPECT_EQ(take(0), std::make_pair(size_t(32), false));
    EXPECT_EQ(take(0), std::make_pair(size_t(0), true));
    EXPECT_EQ(take(79), std::make_pair(size_t(32), false));
    // 59 behind the newest and not seen before, so still inside the window; packet 15 below is 64
    // behind, the first distance that falls outside.
    EXPECT_EQ(take(20), std::make_pair(size_t(32), false));
    EXPECT_EQ(take(20), std::make_pair(size_t(0), true));
    EXPECT_EQ(take(15), std::make_pair(size_t(0), true)); // beyond the 64 packets behind the newest
}

// The tags here are valid, so the receiver has to notice from the header fields themselves that
// the announced parts run past the packet.
TEST(SrtpSessionTest, HeaderThatDoesNotFitFails) {
    Keys keys;
    auto sender = ISrtpSession::Create(keys.key, keys.salt, PROFILE_80);
    auto receiver = ISrtpSession::Create(keys.key, keys.salt, PROFILE_80);
    struct Case {
        uint8_t first;
        size_t body;
    } cases[] = {
        {0x8f, 20}, // fifteen CSRCs announced, 20 bytes behind the fixed header
        {0x90, 2},  // an extension whose own header does not fit
        {0x90, 8},  // an extension longer than the packet
    };
    for (const Case& c : cases) {
        // All of it given as header, so it goes out unencrypted with a valid tag.
        Bytes packet = rtp_header(5, 0);
        // 0x8f announces 15 CSRCs, which need 60 bytes; 0x90 sets the extension bit.
        packet[0] = c.first;
        Bytes body(c.body, 0);
        // 127 words would be 508 bytes, with 4 left after the extension's header. The two-byte
        // body is too short to hold a length at all.
        if (c.body >= 4) body[3] = 0x7f; // extension length in words
        packet = cat(packet, body);
        Bytes sent = ours_protect(*sender, packet, Bytes());
        EXPECT_EQ(receiver->Unprotect(sent.data(), sent.size()), 0u) << int(c.first) << " " << c.body;
    }
}

} // namespace
