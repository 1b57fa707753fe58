// The STUN messages of the ICE agent: the RFC 5769 test vectors through our readers, the layout of
// what we write in both modes, the request reader's verdicts, refused responses, user fragments of
// full length, and attributes that claim more bytes than the message has.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/core/debug.h"
#include "client/core/hmac.h"
#include "client/media/ice_stun.h"
#include "tests/support/test_instance_log.h"
#include "tests/support/trace_keeper.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Skips every character that isn't 0-9 or a-f, so spaces may group the digits freely; capitals are
// skipped too, so vectors must be in lower case. `high` holds the first digit of a pair, -1 while
// none is waiting: "2112" gives 0x21 0x12, and a last digit without a partner is dropped.
Bytes hex(const char* text) {
    Bytes out;
    int high = -1;
    for (const char* p = text; *p; p++) {
        int v = *p >= '0' && *p <= '9' ? *p - '0' : *p >= 'a' && *p <= 'f' ? *p - 'a' + 10 : -1;
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

// Big-endian, as STUN fields are on the wire. The caller must know that `i + 1` lies within the
// message; nothing is checked here.
uint16_t at16(const Bytes& m, size_t i) {
    return static_cast<uint16_t>(m[i] << 8 | m[i + 1]);
}
uint32_t at32(const Bytes& m, size_t i) {
    return static_cast<uint32_t>(at16(m, i)) << 16 | at16(m, i + 2);
}

// The attributes of a message as (type, length field, offset of the value).
struct Attr {
    // Host byte order, already converted by at16.
    uint16_t type;
    // The length as written in the message, before rounding up: 9 for a 9-byte value that takes 12
    // bytes.
    uint16_t length;
    // Counted from the start of the message, header included, so tests can index the message with
    // it directly.
    size_t value;
};
// Walks the attributes without judging them. Values start on 4-byte boundaries, so the step is the
// 4-byte attribute header plus the length rounded up: a length of 9 advances by 4 + 12 = 16. A
// length beyond the end is still listed and then ends the walk, so check the size before reading
// through `value`.
std::vector<Attr> attributes(const Bytes& m) {
    std::vector<Attr> out;
    for (size_t p = STUN_HEADER_SIZE; p + 4 <= m.size();) {
        Attr a{at16(m, p), at16(m, p + 2), p + 4};
        out.push_back(a);
        p += 4 + ((a.length + 3u) & ~3u);
    }
    return out;
}

// RFC 5769, 2.1 to 2.3: the request and the two responses, transaction b7e7a701bc34d686fa87dfae.
const char* const RFC_PASSWORD = "VOgYmcXo6WrTqBz/QlBxDz";
// All 16 bytes after the length field, that is the magic cookie 2112a442 and the 12-byte
// transaction id. The readers and writers under test take the id in this form, and Message copies
// it to offset 4 as one block.
const Bytes RFC_TID = hex("2112a442 b7e7a701 bc34d686 fa87dfae");
// The 9-byte USERNAME is padded with spaces (202020), not zeros. The padding is covered by the
// HMAC and the CRC, so these bytes can't be tidied without breaking both.
const Bytes RFC_REQUEST = hex("00010058 2112a442 b7e7a701 bc34d686 fa87dfae"
                              "80220010 5354554e 20746573 7420636c 69656e74"
                              "00240004 6e0001ff"
                              "80290008 932ff9b1 51263b36"
                              "00060009 6576746a 3a683676 59202020"
                              "00080014 9aeaa70c bfd8cb56 781ef2b5 b2d3f249 c1b571a2"
                              "80280004 e57a3bcf");
const Bytes RFC_RESPONSE4 = hex("0101003c 2112a442 b7e7a701 bc34d686 fa87dfae"
                                "8022000b 74657374 20766563 746f7220"
                                "00200008 0001a147 e112a643"
                                "00080014 2b91f599 fd9e90c3 8c7489f9 2af9ba53 f06be7d7"
                                "80280004 c07d4c96");
const Bytes RFC_RESPONSE6 = hex("01010048 2112a442 b7e7a701 bc34d686 fa87dfae"
                                "8022000b 74657374 20766563 746f7220"
                                "00200014 0002a147 0113a9fa a5d3f179 bc25f4b5 bed2b9d9"
                                "00080014 a382954e 4be67bf1 1784c97c 8292c275 bfe3ed41"
                                "80280004 c8fb0b4c");

// A message of the test's own making, for requests our writers never produce.
class Message {
public:
    // Starts with a bare 20-byte header whose length field is 0, which is right for a message
    // without attributes. `tid` must hold at least 16 bytes.
    explicit Message(uint16_t type, const Bytes& tid = RFC_TID) : m(20) {
        m[0] = static_cast<uint8_t>(type >> 8);
        m[1] = static_cast<uint8_t>(type);
        std::memcpy(&m[4], tid.data(), 16);
    }
    Message& attr(uint16_t type, const Bytes& value) { return attr(type, value, value.size()); }
    Message& attr(uint16_t type, const std::string& value) { return attr(type, Bytes(value.begin(), value.end())); }
    // The length field may differ from the bytes given, for attributes that lie about their size.
    Message& attr(uint16_t type, const Bytes& value, size_t lengthField) {
        // Bytes are appended in wire order: type, claimed length, value, then zeros to the next
        // 4-byte boundary. The padding is not counted in the claimed length unless the caller puts
        // it into `value`, as the zero-padded USERNAME cases do.
        m.push_back(static_cast<uint8_t>(type >> 8));
        m.push_back(static_cast<uint8_t>(type));
        m.push_back(static_cast<uint8_t>(lengthField >> 8));
        m.push_back(static_cast<uint8_t>(lengthField));
        m.insert(m.end(), value.begin(), value.end());
        while (m.size() % 4) m.push_back(0);
        // The header always gets the real size, even when the attribute's own length is false. A
        // reader that refuses such a message therefore does so for the attribute and not for a
        // wrong datagram length.
        length(m.size());
        return *this;
    }
    // RFC 5389 integrity; the RFC 3489 form counts FINGERPRINT in the length and pads to 64 bytes.
    Message& integrity(const char* password, bool rfc3489 = false) {
        // Offset where MESSAGE-INTEGRITY will start; the HMAC covers only the bytes before it.
        size_t at = m.size();
        // The length must be set before hashing, because the header is part of the input and has
        // to count the attribute being made: 4 bytes of header and 20 of SHA-1. With a 12-byte
        // USERNAME `at` is 36, so the field says 40, or 48 in the RFC 3489 form with its 8 bytes
        // for FINGERPRINT.
        length(at + 24 + (rfc3489 ? 8 : 0));
        Bytes input = m;
        // Zeros fill the input up to a multiple of 64, so 36 bytes are hashed as 64. Only the copy
        // grows; the message itself does not carry this padding.
        if (rfc3489) input.resize((at + 63) / 64 * 64);
        hmac h;
        h.init(HASH_SHA1, password, std::strlen(password));
        h.update(input.data(), input.size());
        Bytes mac(20);
        h.final(mac.data());
        m.insert(m.end(), {0x00, 0x08, 0x00, 0x14});
        m.insert(m.end(), mac.begin(), mac.end());
        // In the RFC 3489 form the header keeps counting 8 bytes that are not there yet, so
        // fingerprint() must follow before the message is used.
        if (!rfc3489) length(m.size());
        return *this;
    }
    // Ends a chain: it appends the last attribute and returns a copy. The length is raised by 8
    // first because the CRC runs over the header too, and a reader sums the header as it was sent.
    Bytes fingerprint() {
        length(m.size() + 8);
        // RFC 5389 XORs the CRC with this constant. The sum covers everything before the
        // attribute, including attributes appended after the integrity.
        uint32_t crc = crc32(0, m.data(), m.size()) ^ 0x5354554E;
        m.insert(m.end(), {0x80, 0x28, 0x00, 0x04, static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                           static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)});
        return m;
    }
    // Returns the message as it stands, for cases that must lack a FINGERPRINT.
    Bytes done() const { return m; }

private:
    Bytes m;
    // `total` is the size of the whole message; STUN's length field leaves out the 20-byte header,
    // so 36 is stored as 16.
    void length(size_t total) {
        m[2] = static_cast<uint8_t>((total - 20) >> 8);
        m[3] = static_cast<uint8_t>(total - 20);
    }
};

// `localUsr` is the reader's own fragment, which comes first in the USERNAME of a request it
// receives. The result is 0 for an accepted request, otherwise the STUN error code to answer with.
// Tests that want only the verdict leave `out` null.
unsigned readRequest(const Bytes& m, const char* localUsr, const char* remoteUsr, const char* pwd, bool lenient,
                     IceStunRequest* out = nullptr) {
    IceStunRequest ignored;
    return IceStun::readRequest(m.data(), m.size(), localUsr, remoteUsr, pwd, lenient, out ? out : &ignored);
}

// A null `pwd` reads the message as one from a STUN server, where no MESSAGE-INTEGRITY is
// expected; with a password it is read as the answer to a connectivity check.
bool readResponse(const Bytes& m, const char* pwd, const Bytes& tid, bool lenient, IceStunMapped* out = nullptr) {
    IceStunMapped ignored;
    return IceStun::readResponse(m.data(), m.size(), pwd, tid.data(), lenient, out ? out : &ignored);
}

TEST(IceStunCrc, IsoCrcOfAbcAndContinuedSums) {
    EXPECT_EQ(crc32(0, "abc", 3), 0x352441C2u);
    // Feeding the earlier sum back in as the first argument must give the same result as one pass
    // over "abc".
    EXPECT_EQ(crc32(crc32(0, "a", 1), "bc", 2), 0x352441C2u);
    EXPECT_EQ(crc32(0, "123456789", 9), 0xCBF43926u); // the check value of CRC-32
}

TEST(IceStunRfc5769, RequestReadsWithItsCredentials) {
    ASSERT_TRUE(IceStun::isStun(RFC_REQUEST.data(), RFC_REQUEST.size()));
    EXPECT_STREQ(IceStun::typeName(RFC_REQUEST.data(), RFC_REQUEST.size()), "Request");
    IceStunRequest r;
    // USERNAME "evtj:h6vY": local usr first
    ASSERT_EQ(readRequest(RFC_REQUEST, "evtj", "h6vY", RFC_PASSWORD, false, &r), 0u);
    EXPECT_EQ(r.priority, 0x6e0001ffu);
    // The vector carries ICE-CONTROLLED (0x8029), so the sender is not controlling, and the
    // tie-breaker is that attribute's 8 bytes.
    EXPECT_FALSE(r.controlling);
    EXPECT_EQ(r.tieBreaker, 0x932ff9b151263b36ull);
    EXPECT_FALSE(r.useCandidate);
    EXPECT_EQ(Bytes(r.transactionId, r.transactionId + 16), RFC_TID);

    // Swapped fragments, and below a password differing in its last letter, are refused even
    // leniently: lenient reading tolerates other layouts, not other credentials.
    EXPECT_EQ(readRequest(RFC_REQUEST, "h6vY", "evtj", RFC_PASSWORD, true), STUN_UNAUTHORIZED);
    EXPECT_EQ(readRequest(RFC_REQUEST, "evtj", "h6vY", "VOkJxbRl1RmTxUk/WvJxBu", true), STUN_UNAUTHORIZED);
    // The integrity still holds here, so a bad FINGERPRINT is told apart from bad credentials by
    // its own code.
    Bytes flipped = RFC_REQUEST;
    flipped[flipped.size() - 1] ^= 1; // the fingerprint
    EXPECT_EQ(readRequest(flipped, "evtj", "h6vY", RFC_PASSWORD, true), STUN_BAD_REQUEST);
}

TEST(IceStunRfc5769, ResponsesMapTheirAddresses) {
    struct Case {
        const Bytes& message;
        const char* address;
    } cases[] = {{RFC_RESPONSE4, "192.0.2.1"}, {RFC_RESPONSE6, "2001:db8:1234:5678:11:2233:4455:6677"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ASSERT_TRUE(IceStun::isStun(c.message.data(), c.message.size()));
        EXPECT_STREQ(IceStun::typeName(c.message.data(), c.message.size()), "Response");
        IceStunMapped mapped;
        ASSERT_TRUE(readResponse(c.message, RFC_PASSWORD, RFC_TID, false, &mapped));
        EXPECT_EQ(mapped.address, IPaddr::from_str(c.address));
        EXPECT_EQ(mapped.port, 32853);
        EXPECT_TRUE(readResponse(c.message, nullptr, RFC_TID, true)); // as from a STUN server

        EXPECT_FALSE(readResponse(c.message, "VOkJxbRl1RmTxUk/WvJxBu", RFC_TID, true));
        Bytes other = RFC_TID;
        // Changes the last byte of the expected id only. The message and its integrity stay valid,
        // so the refusal shows that a response must belong to the request it is matched with.
        other[15] ^= 1;
        EXPECT_FALSE(readResponse(c.message, RFC_PASSWORD, other, true));
        Bytes flipped = c.message;
        // Without a password a FINGERPRINT that is present must still be right.
        flipped.back() ^= 1;
        EXPECT_FALSE(readResponse(flipped, nullptr, RFC_TID, true));
    }
}

TEST(IceStunWrite, ServerRequestIsHeaderAndFingerprint) {
    uint8_t tid[16];
    IceStun::newTransactionId(tid);
    EXPECT_EQ(Bytes(tid, tid + 4), hex("2112a442"));
    uint8_t other[16];
    IceStun::newTransactionId(other);
    // The first four bytes are the fixed cookie, so any difference lies in the 12 bytes after it.
    EXPECT_NE(Bytes(tid, tid + 16), Bytes(other, other + 16));

    Bytes m = IceStun::writeServerRequest(tid);
    ASSERT_EQ(m.size(), 28u);
    EXPECT_EQ(Bytes(m.begin(), m.begin() + 4), hex("00010008"));
    EXPECT_EQ(Bytes(m.begin() + 4, m.begin() + 20), Bytes(tid, tid + 16));
    EXPECT_EQ(Bytes(m.begin() + 20, m.begin() + 24), hex("80280004"));
    // The CRC covers the 20 header bytes with the length already at 8, the size of the FINGERPRINT
    // attribute that follows.
    EXPECT_EQ(at32(m, 24), crc32(0, m.data(), 20) ^ 0x5354554Eu);
    EXPECT_TRUE(IceStun::isStun(m.data(), m.size()));
}

TEST(IceStunWrite, CheckRequestUsernameLengthByMode) {
    const Bytes tid = RFC_TID;
    struct Case {
        bool microsoft;
        // "wxyz:abcd" has 9 characters and takes 12 bytes either way. The standard form states 9,
        // the other one counts the zero padding and states 12.
        uint16_t lengthField;
    } cases[] = {{false, 9}, {true, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.microsoft ? "microsoft" : "standard");
        Bytes m = IceStun::writeCheckRequest(tid.data(), "abcd", "wxyz", "remote-password", 0x6e0001ff, true,
                                             0x0102030405060708ull, false, c.microsoft);
        std::vector<Attr> a = attributes(m);
        ASSERT_EQ(a.size(), 5u);
        EXPECT_EQ(a[0].type, STUN_ATTR_USERNAME);
        EXPECT_EQ(a[0].length, c.lengthField);
        // The value bytes are the same in both modes: the receiver's fragment first, then the
        // sender's, then three zeros. Only the length field differs.
        EXPECT_EQ(Bytes(m.begin() + static_cast<long>(a[0].value), m.begin() + static_cast<long>(a[0].value) + 12),
                  Bytes({'w', 'x', 'y', 'z', ':', 'a', 'b', 'c', 'd', 0, 0, 0}));
        EXPECT_EQ(a[1].type, STUN_ATTR_PRIORITY);
        EXPECT_EQ(a[2].type, STUN_ATTR_ICE_CONTROLLING);
        EXPECT_EQ(a[3].type, STUN_ATTR_MESSAGE_INTEGRITY);
        EXPECT_EQ(a[4].type, STUN_ATTR_FINGERPRINT);
        // Nothing may follow the FINGERPRINT: its 4-byte value ends the message.
        EXPECT_EQ(a[4].value + 4, m.size());

        // the peer reads it with its own usr first; the "microsoft" form only leniently
        IceStunRequest r;
        EXPECT_EQ(readRequest(m, "wxyz", "abcd", "remote-password", false, &r), c.microsoft ? STUN_UNAUTHORIZED : 0u);
        ASSERT_EQ(readRequest(m, "wxyz", "abcd", "remote-password", true, &r), 0u);
        EXPECT_TRUE(r.controlling);
        EXPECT_EQ(r.tieBreaker, 0x0102030405060708ull);
        EXPECT_EQ(r.priority, 0x6e0001ffu);
    }
}

// The request is asked for as controlling with tie-breaker 99, but with the nomination set the
// writer puts USE-CANDIDATE where the role attribute would be. The reader therefore finds neither
// role nor tie-breaker and reports false and 0.
TEST(IceStunWrite, UseCandidateReplacesTheRole) {
    Bytes m = IceStun::writeCheckRequest(RFC_TID.data(), "abcd", "wxyz", "pw", 7, true, 99, true, false);
    std::vector<Attr> a = attributes(m);
    ASSERT_EQ(a.size(), 5u);
    EXPECT_EQ(a[2].type, STUN_ATTR_USE_CANDIDATE);
    EXPECT_EQ(a[2].length, 0);
    IceStunRequest r;
    ASSERT_EQ(readRequest(m, "wxyz", "abcd", "pw", false, &r), 0u);
    EXPECT_TRUE(r.useCandidate);
    EXPECT_FALSE(r.controlling);
    EXPECT_EQ(r.tieBreaker, 0u);
}

// Absent and wrong are different verdicts: a missing USERNAME or MESSAGE-INTEGRITY is a bad
// request, one that doesn't match is unauthorized. Most refusals are read leniently, which shows
// that leniency does not lift them; the strict and lenient pairs mark the two forms it does
// accept.
TEST(IceStunRead, RequestVerdicts) {
    const char* pwd = "local-password";
    const Bytes user = Bytes({'l', 'o', 'c', 'a', 'l', ':', 'r', 'e', 'm', 'o', 't', 'e'});
    // "local:remote" fills 12 bytes exactly and needs no padding, so the four zeros are added by
    // hand and counted in the attribute's length of 16.
    const Bytes padded = Bytes({'l', 'o', 'c', 'a', 'l', ':', 'r', 'e', 'm', 'o', 't', 'e', 0, 0, 0, 0});
    const Bytes prio = hex("6e0001ff");
    const Bytes tie = hex("0000000000000001");
    struct Case {
        const char* name;
        Bytes message;
        bool lenient;
        unsigned result;
    } cases[] = {
        {"valid", Message(1).attr(6, user).attr(0x24, prio).attr(0x802A, tie).integrity(pwd).fingerprint(), false, 0},
        {"valid without FINGERPRINT", Message(1).attr(6, user).integrity(pwd).done(), false, 0},
        {"no USERNAME", Message(1).attr(0x24, prio).integrity(pwd).fingerprint(), true, STUN_BAD_REQUEST},
        {"no USERNAME, no FINGERPRINT", Message(1).attr(0x24, prio).integrity(pwd).done(), true, STUN_BAD_REQUEST},
        {"wrong password", Message(1).attr(6, user).integrity("other").fingerprint(), true, STUN_UNAUTHORIZED},
        {"wrong USERNAME", Message(1).attr(6, std::string("local:remotf")).integrity(pwd).fingerprint(), true,
         STUN_UNAUTHORIZED},
        {"no MESSAGE-INTEGRITY", Message(1).attr(6, user).attr(0x24, prio).fingerprint(), true, STUN_BAD_REQUEST},
        {"RFC 3489 integrity, strict", Message(1).attr(6, user).integrity(pwd, true).fingerprint(), false,
         STUN_UNAUTHORIZED},
        {"RFC 3489 integrity, lenient", Message(1).attr(6, user).integrity(pwd, true).fingerprint(), true, 0},
        {"USERNAME zero padded, strict", Message(1).attr(6, padded).integrity(pwd).fingerprint(), false,
         STUN_UNAUTHORIZED},
        {"USERNAME zero padded, lenient", Message(1).attr(6, padded).integrity(pwd).fingerprint(), true, 0},
        {"no attributes", Message(1).done(), true, STUN_BAD_REQUEST},
        {"a response", Message(0x101).attr(6, user).integrity(pwd).fingerprint(), true, STUN_BAD_REQUEST},
        {"attribute past the end", Message(1).attr(6, user).integrity(pwd).attr(0x8022, Bytes(4), 400).done(), true,
         STUN_BAD_REQUEST},
        {"attribute header past the end",
         [&] {
             // Leaves two bytes after the last attribute, too few for a 4-byte attribute header.
             // The length field is corrected to 62 - 20 = 42, so that the message is refused for
             // the cut attribute and not for its size; 42 fits in the low byte.
             Bytes m = Message(1).attr(6, user).integrity(pwd).done();
             m.insert(m.end(), {0x80, 0x22});
             m[3] = static_cast<uint8_t>(m.size() - 20);
             return m;
         }(),
         true, STUN_BAD_REQUEST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // a heap block of exactly the message's size, so reads past it are seen
        Bytes exact(c.message);
        exact.shrink_to_fit();
        EXPECT_EQ(readRequest(exact, "local", "remote", pwd, c.lenient), c.result);
    }

    // the header length must match the datagram
    Bytes valid = cases[0].message;
    // One byte more than the header states, on a message that was accepted before.
    valid.push_back(0);
    EXPECT_EQ(readRequest(valid, "local", "remote", pwd, true), STUN_BAD_REQUEST);
}

TEST(IceStunRead, RequestValuesOnlyWhenValid) {
    Bytes m = Message(1).attr(0x24, hex("00000005")).attr(0x8070, hex("00000002")).attr(6, std::string("a:b")).done();
    IceStunRequest r;
    // A value the message doesn't contain, so that any write to `r` during the refused read would
    // show.
    r.priority = 77;
    EXPECT_EQ(readRequest(m, "a", "b", "pw", true, &r), STUN_BAD_REQUEST);
    EXPECT_EQ(r.priority, 77u);
    // The same attributes, now with integrity and FINGERPRINT: this shows that the values were
    // readable and were withheld above only because the request was refused.
    m = Message(1)
            .attr(0x24, hex("00000005"))
            .attr(0x8070, hex("00000002"))
            .attr(6, std::string("a:b"))
            .integrity("pw")
            .fingerprint();
    ASSERT_EQ(readRequest(m, "a", "b", "pw", true, &r), 0u);
    EXPECT_EQ(r.priority, 5u);
    EXPECT_EQ(r.version, 2u);
}

// An on-path sender appends attributes to a captured message: they need no key, and past
// MESSAGE-INTEGRITY only FINGERPRINT counts.
TEST(IceStunRead, AttributesAfterTheIntegrityDoNotCount) {
    const char* pwd = "local-password";
    const Bytes user = Bytes({'l', 'o', 'c', 'a', 'l', ':', 'r', 'e', 'm', 'o', 't', 'e'});
    // The HMAC is made before the extra attributes are added and stays valid for a reader that
    // counts the length only up to MESSAGE-INTEGRITY. fingerprint() then sums everything, so the
    // message passes both checks and only the reader's own rule can keep the late values out. Each
    // late value differs from the early one, for instance tie-breaker 9 against 1.
    Bytes request = Message(1)
                        .attr(6, user)
                        .attr(0x24, hex("6e0001ff"))
                        .attr(0x8029, hex("0000000000000001"))
                        .integrity(pwd)
                        .attr(STUN_ATTR_USE_CANDIDATE, Bytes())
                        .attr(0x24, hex("7e0001ff"))
                        .attr(0x802A, hex("0000000000000009"))
                        .attr(6, std::string("other:user"))
                        .fingerprint();
    IceStunRequest r;
    ASSERT_EQ(readRequest(request, "local", "remote", pwd, false, &r), 0u);
    EXPECT_FALSE(r.useCandidate);
    EXPECT_EQ(r.priority, 0x6e0001ffu);
    EXPECT_FALSE(r.controlling);
    EXPECT_EQ(r.tieBreaker, 1u);
    // nor may a FINGERPRINT that fails after the integrity go unnoticed
    Bytes flipped = request;
    flipped.back() ^= 1;
    EXPECT_EQ(readRequest(flipped, "local", "remote", pwd, false), STUN_BAD_REQUEST);

    // a response whose only mapped address comes after the integrity maps nothing
    Bytes response = Message(0x101).integrity("pw").attr(0x20, hex("0001 3212 ef13 c745")).fingerprint();
    EXPECT_FALSE(readResponse(response, "pw", RFC_TID, false));
    // nor replaces the one before it
    response = Message(0x101)
                   .attr(0x20, hex("0001 3212 ef13 c745"))
                   .integrity("pw")
                   .attr(0x20, hex("0001 3213 ef13 c746"))
                   .fingerprint();
    IceStunMapped mapped;
    ASSERT_TRUE(readResponse(response, "pw", RFC_TID, false, &mapped));
    EXPECT_EQ(mapped.address, IPaddr::from_str("206.1.99.7"));
    EXPECT_EQ(mapped.port, 0x3212 ^ 0x2112);
}

TEST(IceStunWrite, SuccessResponseRoundTrips) {
    struct Case {
        const char* address;
        bool microsoft;
    } cases[] = {{"198.51.100.7", false}, {"2001:db8::9", false}, {"198.51.100.7", true}, {"2001:db8::9", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + (c.microsoft ? " microsoft" : " standard"));
        // The fragments are given only in "microsoft" mode here, which adds a USERNAME and makes
        // five attributes instead of four.
        const char* localUsr = c.microsoft ? "loc" : nullptr;
        const char* remoteUsr = c.microsoft ? "remote" : nullptr;
        Bytes m = IceStun::writeSuccessResponse(RFC_TID.data(), "local-pwd", IPaddr::from_str(c.address), 40000,
                                                c.microsoft, remoteUsr, localUsr);
        std::vector<Attr> a = attributes(m);
        ASSERT_EQ(a.size(), c.microsoft ? 5u : 4u);
        bool v4 = IPaddr::from_str(c.address).is_ipv4();
        EXPECT_EQ(a[0].type, STUN_ATTR_MAPPED_ADDRESS);
        // One reserved byte, one for the family, two for the port, then 4 or 16 bytes of address.
        EXPECT_EQ(a[0].length, v4 ? 8 : 20);
        EXPECT_EQ(m[a[0].value + 1], v4 ? 1 : 2);
        EXPECT_EQ(at16(m, a[0].value + 2), 40000);
        EXPECT_EQ(a[1].type, STUN_ATTR_XOR_MAPPED_ADDRESS);
        // The same port in both attributes, plain in the first and masked in the second: 40000 is
        // 0x9C40, XORed with 0x2112 it is 0xBD52.
        EXPECT_EQ(at16(m, a[1].value + 2), 40000 ^ 0x2112);
        if (c.microsoft) {
            EXPECT_EQ(a[2].type, STUN_ATTR_USERNAME);
            EXPECT_EQ(a[2].length, 12); // "loc:remote" and its padding
            EXPECT_EQ(
                std::string(m.begin() + static_cast<long>(a[2].value), m.begin() + static_cast<long>(a[2].value) + 10),
                "loc:remote");
        }
        EXPECT_EQ(a[a.size() - 2].type, STUN_ATTR_MESSAGE_INTEGRITY);
        EXPECT_EQ(a.back().type, STUN_ATTR_FINGERPRINT);

        IceStunMapped mapped;
        // Strict reading accepts only the standard form, lenient reading accepts both.
        EXPECT_EQ(readResponse(m, "local-pwd", RFC_TID, false, &mapped), !c.microsoft);
        ASSERT_TRUE(readResponse(m, "local-pwd", RFC_TID, true, &mapped));
        EXPECT_EQ(mapped.address, IPaddr::from_str(c.address));
        EXPECT_EQ(mapped.port, 40000);
    }
}

TEST(IceStunRead, RefusedResponses) {
    // Cuts the last 8 bytes and lowers the length to match, 56 to 48 for `good`. It needs a
    // message that ends in FINGERPRINT and a low length byte of at least 8, since nothing is
    // borrowed from the high byte.
    auto withoutFingerprint = [](Bytes m) {
        m.resize(m.size() - 8);
        m[3] = static_cast<uint8_t>(m[3] - 8);
        return m;
    };
    Bytes good = IceStun::writeSuccessResponse(RFC_TID.data(), "pw", IPaddr::from_str("198.51.100.7"), 4000, false);
    // Carries no MESSAGE-INTEGRITY, so it is accepted from a server (null password) and refused as
    // the answer to a check.
    Bytes v4mapped = Message(0x101).attr(0x20, hex("0001 3212 ef13 c745")).fingerprint(); // 206.1.99.7:4864
    struct Case {
        const char* name;
        Bytes message;
        const char* password;
        bool accepted;
    } cases[] = {
        {"check response", good, "pw", true},
        {"check response without FINGERPRINT", withoutFingerprint(good), "pw", false},
        {"server response without FINGERPRINT", withoutFingerprint(good), nullptr, true},
        {"server response", v4mapped, nullptr, true},
        {"check response without integrity", v4mapped, "pw", false},
        {"port 0", IceStun::writeSuccessResponse(RFC_TID.data(), "pw", IPaddr::from_str("198.51.100.7"), 0, false),
         "pw", false},
        {"0.0.0.0", IceStun::writeSuccessResponse(RFC_TID.data(), "pw", IPaddr::from_str("0.0.0.0"), 4000, false), "pw",
         false},
        {"::", IceStun::writeSuccessResponse(RFC_TID.data(), "pw", IPaddr(), 4000, false), "pw", false},
        {"no attributes", Message(0x101).done(), nullptr, false},
        {"a request", Message(1).attr(0x20, hex("0001 3212 ef13 c745")).fingerprint(), nullptr, false},
        {"address past the end", Message(0x101).attr(0x20, hex("0001 3212"), 20).done(), nullptr, false},
        {"address past the end, then FINGERPRINT",
         Message(0x101).attr(0x20, hex("0001 3212 ef13 c745"), 2000).fingerprint(), nullptr, false},
    };
    // Each case is read leniently, so none of the refusals comes from strict mode. The same bytes
    // can be accepted or refused depending on the password: without a FINGERPRINT `good` passes as
    // a server's response but not as a check's.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes exact(c.message);
        exact.shrink_to_fit();
        IceStunMapped mapped;
        EXPECT_EQ(readResponse(exact, c.password, RFC_TID, true, &mapped), c.accepted);
    }
    IceStunMapped mapped;
    // 0x3212 ^ 0x2112 is 0x1300, port 4864, and ef13c745 ^ 2112a442 is ce016307, the address
    // 206.1.99.7.
    ASSERT_TRUE(readResponse(v4mapped, nullptr, RFC_TID, false, &mapped));
    EXPECT_EQ(mapped.address, IPaddr::from_str("206.1.99.7"));
    EXPECT_EQ(mapped.port, 0x3212 ^ 0x2112);
}

// Codes hold the class in the high byte and the number in the low one, just as the attribute does:
// 0x500 is written as 5 and 0. That code has no phrase, which covers an ERROR-CODE of only the 4
// fixed bytes.
TEST(IceStunWrite, ErrorResponses) {
    struct Case {
        unsigned code;
        const char* phrase;
    } cases[] = {{STUN_BAD_REQUEST, "Bad Request"},
                 {STUN_UNAUTHORIZED, "Unauthorized"},
                 {STUN_ROLE_CONFLICT, "Role Conflict"},
                 {0x500, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phrase);
        EXPECT_STREQ(IceStun::errorName(c.code), c.phrase);
        Bytes m = IceStun::writeErrorResponse(RFC_TID.data(), c.code, "pw");
        std::vector<Attr> a = attributes(m);
        ASSERT_EQ(a.size(), 3u);
        EXPECT_EQ(a[0].type, STUN_ATTR_ERROR_CODE);
        // The length leaves out the padding: "Bad Request" has 11 characters and gives 15, though
        // the value takes 16 bytes.
        EXPECT_EQ(a[0].length, 4 + std::strlen(c.phrase));
        EXPECT_EQ(m[a[0].value + 2], c.code >> 8);
        EXPECT_EQ(m[a[0].value + 3], c.code & 0xff);
        EXPECT_STREQ(IceStun::typeName(m.data(), m.size()), "Error");
        // Starts at 1 because a failed read sets the code to 0; without another start value that
        // could not be told from a variable left untouched.
        unsigned code = 1;
        ASSERT_TRUE(IceStun::readErrorResponse(m.data(), m.size(), RFC_TID.data(), "pw", false, &code));
        EXPECT_EQ(code, c.code);
        EXPECT_FALSE(IceStun::readErrorResponse(m.data(), m.size(), RFC_TID.data(), "other", true, &code));
        EXPECT_EQ(code, 0u);
    }
    // without integrity (the answer to wrong credentials) it cannot be trusted
    Bytes plain = IceStun::writeErrorResponse(RFC_TID.data(), STUN_UNAUTHORIZED, nullptr);
    // ERROR-CODE and FINGERPRINT only: a null password leaves MESSAGE-INTEGRITY out.
    EXPECT_EQ(attributes(plain).size(), 2u);
    unsigned code = 1;
    EXPECT_FALSE(IceStun::readErrorResponse(plain.data(), plain.size(), RFC_TID.data(), "pw", true, &code));
    EXPECT_EQ(code, 0u);
    // an error code that claims more than the message holds
    Bytes past = Message(0x111).attr(9, hex("00000401"), 300).done();
    // Only 4 value bytes exist where 300 are claimed; the block is trimmed so that reading on
    // would leave it.
    past.shrink_to_fit();
    EXPECT_FALSE(IceStun::readErrorResponse(past.data(), past.size(), RFC_TID.data(), "pw", true, &code));
}

// User fragments may have 256 characters: the messages grow with them instead of overrunning.
TEST(IceStunWrite, FullLengthUserFragments) {
    std::string localUsr(256, 'l'), remoteUsr(256, 'r'), pwd(256, 'p');
    for (bool microsoft : {false, true}) {
        SCOPED_TRACE(microsoft ? "microsoft" : "standard");
        Bytes m = IceStun::writeCheckRequest(RFC_TID.data(), localUsr.c_str(), remoteUsr.c_str(), pwd.c_str(), 1, false,
                                             2, false, microsoft);
        // Header 20, USERNAME 4 + 516 (256 + 1 + 256 = 513, rounded up), PRIORITY 8, role 12,
        // integrity 24, FINGERPRINT 8: 592 bytes. Both modes have the same size because they
        // differ in the length stated, not in the bytes used.
        EXPECT_EQ(m.size(), 20u + 4 + 516 + 8 + 12 + 24 + 8);
        EXPECT_EQ(readRequest(m, remoteUsr.c_str(), localUsr.c_str(), pwd.c_str(), true), 0u);

        Bytes r = IceStun::writeSuccessResponse(RFC_TID.data(), pwd.c_str(), IPaddr::from_str("2001:db8::1"), 9,
                                                microsoft, remoteUsr.c_str(), localUsr.c_str());
        // Two IPv6 address attributes of 4 + 20 bytes, then the USERNAME. It is present in both
        // modes here, so it depends on the fragments being given and not on the mode.
        EXPECT_EQ(r.size(), 20u + 24 + 24 + 4 + 516 + 24 + 8);
        EXPECT_TRUE(readResponse(r, pwd.c_str(), RFC_TID, true));
    }
}

TEST(IceStunRead, IsStun) {
    Bytes request = IceStun::writeServerRequest(RFC_TID.data());
    Bytes badFingerprintLength = request;
    // Byte 23 is the low length byte of the FINGERPRINT, which starts right after the 20-byte
    // header.
    badFingerprintLength[23] = 8;
    Bytes other = request;
    // Turns the type 0x0001 into 0x0003, which is neither a request nor a response the reader
    // knows; typeName() calls it "Unknown".
    other[1] = 0x03;
    Bytes longer = request;
    longer.push_back(0);
    struct Case {
        const char* name;
        Bytes message;
        bool stun;
    } cases[] = {{"server request", request, true},
                 {"FINGERPRINT of length 8", badFingerprintLength, false},
                 {"other type", other, false},
                 {"length differs", longer, false},
                 {"short", Bytes(request.begin(), request.begin() + 7), false},
                 {"RTP", hex("80000001 00000002 00000003"), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IceStun::isStun(c.message.data(), c.message.size()), c.stun);
    }
    // A null pointer must be refused even with a plausible size.
    EXPECT_FALSE(IceStun::isStun(nullptr, 28));
    EXPECT_STREQ(IceStun::typeName(other.data(), other.size()), "Unknown");
}

TEST(IceStunRead, FailedIntegrityIsTracedWithoutThePassword) {
    Debug::GetInstance();
    TraceKeeper::Start();
    TestInstanceLog log{"ice_stun_test"};
    log.logFlags = LOG_ICE;
    Bytes m =
        IceStun::writeSuccessResponse(RFC_TID.data(), "the-right-one", IPaddr::from_str("198.51.100.7"), 4000, false);
    IceStunMapped mapped;
    // Calls the reader directly because the helper above passes no log.
    EXPECT_FALSE(IceStun::readResponse(m.data(), m.size(), "guessed-password", RFC_TID.data(), true, &mapped, &log));
    std::vector<std::string> lines = TraceKeeper::With("integrity failed");
    ASSERT_EQ(lines.size(), 1u);
    // The numbers follow from the message: the integrity starts at 20 + 12 + 12 = 44, the RFC 3489
    // padding from there to 64 is 20, and the whole is 44 + 24 + 8 = 76 bytes. The password
    // appears by its length alone.
    EXPECT_NE(lines[0].find("at 44, password length 16, padding 20, length 76"), std::string::npos) << lines[0];
    // Looks through all the lines kept, not just the one about the integrity, so a password traced
    // elsewhere on the way would be found too.
    for (const std::string& line : TraceKeeper::Lines()) {
        EXPECT_EQ(line.find("guessed-password"), std::string::npos) << line;
        EXPECT_EQ(line.find("the-right-one"), std::string::npos) << line;
    }
    // The first line must be gone before the second read, or the check for silence with the flag
    // off would find it.
    TraceKeeper::Clear();
    log.logFlags = 0;
    EXPECT_FALSE(IceStun::readResponse(m.data(), m.size(), "guessed-password", RFC_TID.data(), true, &mapped, &log));
    EXPECT_TRUE(TraceKeeper::With("integrity failed").empty());
    TraceKeeper::Stop();
}

} // namespace
