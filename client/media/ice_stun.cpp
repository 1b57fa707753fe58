/*
 * Writes and reads the STUN binding messages that ICE checks exchange. Each writer runs a Builder
 * through one sequence: attributes first, then MESSAGE-INTEGRITY where a password applies, then
 * FINGERPRINT, because each of the last two covers the bytes before it. The readers check the
 * header, step through the attributes with a Walk and collect what they find in locals, so the
 * caller gets results only once the whole message has been accepted. Both sides share the CRC, the
 * padding rules and two forms of integrity, the standard one and the "microsoft" one.
 */
#include "client/media/ice_stun.h"

#include <cstring>

#include "client/core/debug.h"
#include "client/core/hmac.h"
#include "client/core/random.h"
#include "client/core/secure_compare.h"
#include "client/media/byte_order.h"

namespace {

constexpr uint32_t FINGERPRINT_XOR = 0x5354554E;
constexpr size_t INTEGRITY_SIZE = 20;
constexpr size_t ATTR_HEADER_SIZE = 4;
// Attribute header plus the 4-byte CRC; the length field has to count it before the CRC is taken.
constexpr size_t FINGERPRINT_ATTR_SIZE = 8;
constexpr size_t INTEGRITY_ATTR_SIZE = ATTR_HEADER_SIZE + INTEGRITY_SIZE;
constexpr size_t MICROSOFT_BLOCK = 64; // the older form pads the integrity input to whole blocks

using media_bytes::read16;
using media_bytes::read32;
using media_bytes::write16;
using media_bytes::write32;

// Rounds up to a multiple of 4, the alignment of STUN attributes: 5 becomes 8, 8 stays 8.
size_t padded(size_t n) {
    return (n + 3) & ~size_t(3);
}
// 64 stays 64 and 65 becomes 128, so an input that already fills whole blocks gets no extra one.
size_t microsoftPadded(size_t n) {
    return (n + MICROSOFT_BLOCK - 1) / MICROSOFT_BLOCK * MICROSOFT_BLOCK;
}

const uint32_t* crcTable() {
    // Built on the first call and kept; initialization of a local static is thread-safe. The array
    // sits in a struct because a lambda cannot return a bare array by value.
    static const auto table = [] {
        struct T {
            uint32_t v[256];
        } t{};
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            // One step per bit, lowest bit first, with the polynomial in reflected form; the
            // matching loop in crc32 therefore shifts right as well.
            for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
            t.v[i] = c;
        }
        return t;
    }();
    return table.v;
}

// Builds a message: the header first, attributes appended with their padding, the header length
// kept current.
class Builder {
public:
    // The transaction id here includes the magic cookie as its first four bytes, which is why it
    // is copied to offset 4, right behind type and length.
    Builder(uint16_t type, const uint8_t transactionId[STUN_TRANSACTION_ID_SIZE]) : m(STUN_HEADER_SIZE) {
        write16(m.data(), type);
        std::memcpy(m.data() + 4, transactionId, STUN_TRANSACTION_ID_SIZE);
    }

    // lengthField may exceed length when the padding is counted (the "microsoft" USERNAME).
    void attribute(uint16_t type, const void* value, size_t length, size_t lengthField) {
        // Kept as an offset, not a pointer, since the resize may move the buffer. The resize also
        // zeroes the padding bytes. A 9-byte value takes 4 + 12 bytes whether lengthField says 9
        // or 12; only the receiver's idea of the value's size changes.
        size_t at = m.size();
        m.resize(at + ATTR_HEADER_SIZE + padded(length));
        write16(&m[at], type);
        write16(&m[at + 2], static_cast<uint16_t>(lengthField));
        // USE-CANDIDATE passes null with length 0, and memcpy must not be given a null pointer
        // even for zero bytes.
        if (length) std::memcpy(&m[at + ATTR_HEADER_SIZE], value, length);
        setLength(m.size());
    }
    void attribute(uint16_t type, const void* value, size_t length) { attribute(type, value, length, length); }
    void attribute32(uint16_t type, uint32_t v) {
        uint8_t b[4];
        write32(b, v);
        attribute(type, b, sizeof(b));
    }
    void attribute64(uint16_t type, uint64_t v) {
        uint8_t b[8];
        // High half first, to match how readRequest puts the tie-breaker together.
        write32(b, static_cast<uint32_t>(v >> 32));
        write32(b + 4, static_cast<uint32_t>(v));
        attribute(type, b, sizeof(b));
    }
    void address(uint16_t type, const IPaddr& a, uint16_t port, bool xored) {
        uint8_t b[20] = {};
        bool v4 = a.is_ipv4();
        b[1] = v4 ? 0x01 : 0x02;
        // The port is masked with the upper half of the cookie: 5000 (0x1388) ^ 0x2112 gives
        // 0x329A.
        write16(b + 2, xored ? static_cast<uint16_t>(port ^ (STUN_MAGIC_COOKIE >> 16)) : port);
        size_t n = v4 ? 4 : 16;
        // An IPv4 address is stored IPv4-mapped, so its four bytes are the last of the sixteen.
        const uint8_t* src = v4 ? a.b + 12 : a.b;
        // The mask starts at message offset 4: IPv4 uses just the cookie, IPv6 the cookie and the
        // rest of the transaction id. The constructor must have put the id there already.
        for (size_t i = 0; i < n; i++) b[4 + i] = xored ? src[i] ^ m[4 + i] : src[i];
        attribute(type, b, 4 + n);
    }

    // "standard": the header length covers the message up to the integrity attribute's end;
    // "microsoft": it is the final length (with FINGERPRINT), the input zero padded to 64 bytes.
    void integrity(const char* password, bool microsoft) {
        // The length field is part of the hashed bytes, so it is set before hashing. With 80 bytes
        // written, the standard form hashes a length of 80 + 24 - 20 = 84; the "microsoft" form
        // hashes 92 and pads the input to 128 bytes. Appending the attribute then sets the field
        // to 84, and fingerprint() must follow to bring it to the 92 that was hashed.
        size_t at = m.size();
        uint8_t mac[INTEGRITY_SIZE];
        hmac h;
        h.init(HASH_SHA1, password, std::strlen(password));
        if (microsoft) {
            setLength(at + INTEGRITY_ATTR_SIZE + FINGERPRINT_ATTR_SIZE);
            std::vector<uint8_t> input(m);
            input.resize(microsoftPadded(at));
            h.update(input.data(), input.size());
        } else {
            setLength(at + INTEGRITY_ATTR_SIZE);
            h.update(m.data(), at);
        }
        h.final(mac);
        attribute(STUN_ATTR_MESSAGE_INTEGRITY, mac, sizeof(mac));
    }
    StunMessage fingerprint() {
        // The length already counts this attribute when the CRC is taken, while the CRC's bytes
        // end just before it: the argument is evaluated before attribute32 appends anything. This
        // has to be the last call, as it moves the message out of the builder.
        setLength(m.size() + FINGERPRINT_ATTR_SIZE);
        attribute32(STUN_ATTR_FINGERPRINT, crc32(0, m.data(), m.size()) ^ FINGERPRINT_XOR);
        return std::move(m);
    }

private:
    StunMessage m;
    // STUN's length field leaves out the header itself.
    void setLength(size_t total) { write16(&m[2], static_cast<uint16_t>(total - STUN_HEADER_SIZE)); }
};

// The attributes of a received message in order. An attribute whose header or value runs past the
// message stops the walk as broken.
class Walk {
public:
    // Keeps a pointer to the caller's bytes without copying them, so they must outlive the walk.
    Walk(const uint8_t* message, size_t length) : m(message), length(length) {}

    // The next attribute that counts: past MESSAGE-INTEGRITY only FINGERPRINT does, since whatever
    // else follows it is covered by no key (RFC 5389 section 15.4).
    bool next() {
        while (step()) {
            if (!sealed || type == STUN_ATTR_FINGERPRINT) {
                // Set as MESSAGE-INTEGRITY itself is handed out, so that one is still seen, but a
                // second one or a USE-CANDIDATE placed behind it is skipped.
                sealed = sealed || type == STUN_ATTR_MESSAGE_INTEGRITY;
                return true;
            }
        }
        return false;
    }

    const uint8_t* m;
    size_t length;
    size_t pos = STUN_HEADER_SIZE;
    bool broken = false;
    bool sealed = false; // MESSAGE-INTEGRITY was met
    size_t at = 0;       // where the current attribute starts
    uint16_t type = 0;
    size_t size = 0;
    const uint8_t* value = nullptr;

private:
    bool step() {
        // Also ends the walk normally when the last value lacks its padding: a 5-byte value at the
        // very end moves pos 3 bytes past length, which is not treated as broken.
        if (pos >= length) return false;
        // The order matters: the first test makes sure four bytes remain, so the subtraction in
        // the second cannot wrap and the size field can be read.
        if (length - pos < ATTR_HEADER_SIZE || length - pos - ATTR_HEADER_SIZE < read16(m + pos + 2)) {
            broken = true;
            return false;
        }
        at = pos;
        type = read16(m + pos);
        size = read16(m + pos + 2);
        value = m + pos + ATTR_HEADER_SIZE;
        pos += ATTR_HEADER_SIZE + padded(size);
        return true;
    }
};

// The received message's header, its length as received, and its transaction id against the
// expected one.
bool header(const uint8_t* m, size_t length, uint16_t type, const uint8_t* transactionId) {
    // The length must match exactly, so both truncated messages and ones with trailing bytes are
    // refused. A null transactionId skips the comparison, as readRequest needs because it cannot
    // know the id beforehand.
    if (!m || length < STUN_HEADER_SIZE || read16(m) != type || read16(m + 2) + STUN_HEADER_SIZE != length)
        return false;
    return !transactionId || std::memcmp(m + 4, transactionId, STUN_TRANSACTION_ID_SIZE) == 0;
}

// The HMAC of the integrity attribute at offset at, computed without touching the received bytes.
void integrityOf(const uint8_t* m, size_t at, const char* password, bool microsoft, uint8_t out[INTEGRITY_SIZE]) {
    hmac h;
    h.init(HASH_SHA1, password, std::strlen(password));
    if (microsoft) {
        // The header length goes in as received, since this form hashes the final length,
        // FINGERPRINT included. The zeros stand in for the padding that Builder::integrity adds to
        // its copy.
        h.update(m, at);
        static const uint8_t zeros[MICROSOFT_BLOCK] = {};
        h.update(zeros, microsoftPadded(at) - at);
    } else {
        // The standard form hashes a length that ends at the integrity attribute, while the
        // received one may also count FINGERPRINT. With at = 80 the substitute says 84 where the
        // message says 92, so the first four bytes are hashed from a local copy.
        uint8_t head[4];
        std::memcpy(head, m, 2);
        write16(head + 2, static_cast<uint16_t>(at + INTEGRITY_ATTR_SIZE - STUN_HEADER_SIZE));
        h.update(head, sizeof(head));
        h.update(m + 4, at - 4);
    }
    h.final(out);
}

bool integrityMatches(const Walk& w, const char* password, bool microsoft) {
    // The walk must stand on a MESSAGE-INTEGRITY whose size was checked, because INTEGRITY_SIZE
    // bytes are read from its value.
    uint8_t mac[INTEGRITY_SIZE];
    integrityOf(w.m, w.at, password, microsoft, mac);
    return secure_equal(mac, sizeof(mac), w.value, INTEGRITY_SIZE);
}

bool verifyIntegrity(const Walk& w, const char* password, bool lenient) {
    // The padded form is tried only in lenient mode and only after the standard one has failed.
    return integrityMatches(w, password, false) || (lenient && integrityMatches(w, password, true));
}

bool fingerprintMatches(const Walk& w) {
    // Covers everything before the attribute, with the header length as received, mirroring
    // Builder::fingerprint. Callers check for a 4-byte value first.
    return (crc32(0, w.m, w.at) ^ FINGERPRINT_XOR) == read32(w.value);
}

std::vector<char> joined(const char* a, const char* b) {
    // The result has no terminating zero; its size is the exact length to send or compare.
    size_t la = std::strlen(a), lb = std::strlen(b);
    std::vector<char> t(la + 1 + lb);
    std::memcpy(t.data(), a, la);
    t[la] = ':';
    std::memcpy(t.data() + la + 1, b, lb);
    return t;
}

// The mapped address of a MAPPED-ADDRESS or XOR-MAPPED-ADDRESS value; the port always, the
// address for a well-formed family and length.
void readAddress(const Walk& w, bool xored, IceStunMapped* mapped) {
    // Callers ensure at least 8 bytes of value. If family and length don't fit together, the
    // address stays as it was.
    const uint8_t* v = w.value;
    uint16_t port = read16(v + 2);
    mapped->port = xored ? static_cast<uint16_t>(port ^ (STUN_MAGIC_COOKIE >> 16)) : port;
    const uint8_t* key = w.m + 4; // the cookie, then the rest of the transaction id
    if (v[1] == 0x01 && w.size == 8) {
        uint8_t q[4];
        for (int i = 0; i < 4; i++) q[i] = xored ? v[4 + i] ^ key[i] : v[4 + i];
        mapped->address = IPaddr::from_ipv4(q[0], q[1], q[2], q[3]);
    } else if (v[1] == 0x02 && w.size == 20) {
        for (int i = 0; i < 16; i++) mapped->address.b[i] = xored ? v[4 + i] ^ key[i] : v[4 + i];
    }
}

bool usable(const IceStunMapped& mapped) {
    return !mapped.address.is_zero() && !(mapped.address == IPaddr::from_ipv4(0, 0, 0, 0)) && mapped.port != 0;
}

} // namespace

uint32_t crc32(uint32_t initial, const void* data, size_t length) {
    const uint32_t* table = crcTable();
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Undoes the inversion at the end of a previous call, so a result can be passed as initial to
    // continue over the next piece of data; 0 starts afresh.
    uint32_t c = ~initial;
    for (size_t i = 0; i < length; i++) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

bool IceStun::isStun(const uint8_t* message, size_t length) {
    // Eight bytes cover the header fields read here; the length comparison below then admits
    // nothing shorter than a full header.
    if (!message || length < 8) return false;
    uint16_t type = read16(message);
    if (type != STUN_BINDING_REQUEST && type != STUN_BINDING_RESPONSE && type != STUN_BINDING_ERROR) return false;
    if (read16(message + 2) + STUN_HEADER_SIZE != length) return false;
    // A trailing FINGERPRINT is checked for its size only. Its CRC is left to the readers, and a
    // message without one passes too.
    const uint8_t* last = message + length - FINGERPRINT_ATTR_SIZE;
    return read16(last) != STUN_ATTR_FINGERPRINT || read16(last + 2) == 4;
}

void IceStun::newTransactionId(uint8_t out[STUN_TRANSACTION_ID_SIZE]) {
    uuid_new(out);
    // Must come after uuid_new, which fills the same buffer; the cookie replaces its first four
    // bytes.
    write32(out, STUN_MAGIC_COOKIE);
}

StunMessage IceStun::writeServerRequest(const uint8_t transactionId[STUN_TRANSACTION_ID_SIZE]) {
    // No username or integrity: the message is just header and FINGERPRINT, 28 bytes.
    return Builder(STUN_BINDING_REQUEST, transactionId).fingerprint();
}

StunMessage IceStun::writeCheckRequest(const uint8_t transactionId[STUN_TRANSACTION_ID_SIZE], const char* localUsr,
                                       const char* remoteUsr, const char* remotePwd, uint32_t priority,
                                       bool controlling, uint64_t tieBreaker, bool useCandidate, bool microsoft) {
    Builder b(STUN_BINDING_REQUEST, transactionId);
    // The receiver's name comes first, so the peer's readRequest finds its own localUsr in front.
    std::vector<char> user = joined(remoteUsr, localUsr);
    b.attribute(STUN_ATTR_USERNAME, user.data(), user.size(), microsoft ? padded(user.size()) : user.size());
    b.attribute32(STUN_ATTR_PRIORITY, priority);
    // USE-CANDIDATE takes the place of the role attribute, so a nominating request carries no
    // tie-breaker.
    if (useCandidate)
        b.attribute(STUN_ATTR_USE_CANDIDATE, nullptr, 0);
    else
        b.attribute64(controlling ? STUN_ATTR_ICE_CONTROLLING : STUN_ATTR_ICE_CONTROLLED, tieBreaker);
    // Requests are keyed with the receiver's password, responses with the sender's own.
    b.integrity(remotePwd, microsoft);
    return b.fingerprint();
}

StunMessage IceStun::writeSuccessResponse(const uint8_t transactionId[STUN_TRANSACTION_ID_SIZE], const char* localPwd,
                                          const IPaddr& source, uint16_t sourcePort, bool microsoft,
                                          const char* remoteUsr, const char* localUsr) {
    Builder b(STUN_BINDING_RESPONSE, transactionId);
    b.address(STUN_ATTR_MAPPED_ADDRESS, source, sourcePort, false);
    // Comes after the plain address because readResponse lets the later attribute overwrite the
    // earlier one.
    b.address(STUN_ATTR_XOR_MAPPED_ADDRESS, source, sourcePort, true);
    if (remoteUsr && localUsr) {
        // Local name first, the same string readRequest expects in the request being answered.
        std::vector<char> user = joined(localUsr, remoteUsr);
        b.attribute(STUN_ATTR_USERNAME, user.data(), user.size(), padded(user.size()));
    }
    b.integrity(localPwd, microsoft);
    return b.fingerprint();
}

StunMessage IceStun::writeErrorResponse(const uint8_t transactionId[STUN_TRANSACTION_ID_SIZE], unsigned code,
                                        const char* localPwd) {
    Builder b(STUN_BINDING_ERROR, transactionId);
    const char* phrase = errorName(code);
    size_t n = std::strlen(phrase);
    std::vector<uint8_t> value(4 + n);
    // The code holds its class in the high byte and its number in the low one: 0x0457 gives the
    // bytes 4 and 87. The two bytes before them stay zero.
    value[2] = static_cast<uint8_t>(code >> 8);
    value[3] = static_cast<uint8_t>(code);
    std::memcpy(value.data() + 4, phrase, n);
    b.attribute(STUN_ATTR_ERROR_CODE, value.data(), value.size());
    // Without a password the error goes out unsigned, and readErrorResponse does not accept such a
    // message.
    if (localPwd) b.integrity(localPwd, false);
    return b.fingerprint();
}

unsigned IceStun::readRequest(const uint8_t* message, size_t length, const char* localUsr, const char* remoteUsr,
                              const char* localPwd, bool lenient, IceStunRequest* out) {
    // Returns 0 on success, otherwise a STUN error code, with out left untouched.
    if (!header(message, length, STUN_BINDING_REQUEST, nullptr) || length == STUN_HEADER_SIZE) return STUN_BAD_REQUEST;
    IceStunRequest r;
    std::memcpy(r.transactionId, message + 4, STUN_TRANSACTION_ID_SIZE);
    std::vector<char> expected = joined(localUsr, remoteUsr);
    bool userMatched = false, verified = false;
    Walk w(message, length);
    while (w.next()) {
        switch (w.type) {
        case STUN_ATTR_USERNAME: {
            bool match = w.size == expected.size() && std::memcmp(w.value, expected.data(), w.size) == 0;
            if (!match && lenient) {
                // A padded USERNAME counts its zero bytes in its size, so the comparison stops at
                // the first zero: "ab:cd" followed by three zeros has size 8 but matches the
                // expected 5.
                const void* zero = std::memchr(w.value, 0, w.size);
                size_t text = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - w.value) : w.size;
                match = text == expected.size() && std::memcmp(w.value, expected.data(), text) == 0;
            }
            if (!match) return STUN_UNAUTHORIZED;
            userMatched = true;
            break;
        }
        case STUN_ATTR_PRIORITY:
            // Here and in the cases below, an attribute of the wrong size is passed over and the
            // field keeps its default.
            if (w.size == 4) r.priority = read32(w.value);
            break;
        case STUN_ATTR_USE_CANDIDATE:
            if (w.size == 0) r.useCandidate = true;
            break;
        case STUN_ATTR_ICE_CONTROLLING:
        case STUN_ATTR_ICE_CONTROLLED:
            if (w.size == 8) {
                r.tieBreaker = static_cast<uint64_t>(read32(w.value)) << 32 | read32(w.value + 4);
                r.controlling = w.type == STUN_ATTR_ICE_CONTROLLING;
            }
            break;
        case STUN_ATTR_VERSION:
            if (w.size == 4) r.version = read32(w.value);
            break;
        case STUN_ATTR_MESSAGE_INTEGRITY:
            // A wrong size still seals the walk, so no later MESSAGE-INTEGRITY can make up for it
            // and the request ends as a bad one.
            if (w.size != INTEGRITY_SIZE) break;
            if (!verifyIntegrity(w, localPwd, lenient)) return STUN_UNAUTHORIZED;
            verified = true;
            break;
        case STUN_ATTR_FINGERPRINT:
            if (w.size != 4) break;
            // FINGERPRINT is optional, but when present it must match and must come after
            // USERNAME.
            if (!fingerprintMatches(w) || !userMatched) return STUN_BAD_REQUEST;
            w.pos = length; // nothing after FINGERPRINT counts
            break;
        default:
            break;
        }
    }
    // USERNAME has to precede MESSAGE-INTEGRITY: behind it the walk skips the name and userMatched
    // stays false.
    if (w.broken || !userMatched || !verified) return STUN_BAD_REQUEST;
    *out = r;
    return 0;
}

bool IceStun::readResponse(const uint8_t* message, size_t length, const char* password,
                           const uint8_t transactionId[STUN_TRANSACTION_ID_SIZE], bool lenient, IceStunMapped* out,
                           const IInstanceLog* log) {
    if (!header(message, length, STUN_BINDING_RESPONSE, transactionId) || length == STUN_HEADER_SIZE) return false;
    IceStunMapped mapped;
    bool verified = false;
    Walk w(message, length);
    while (w.next()) {
        switch (w.type) {
        case STUN_ATTR_MAPPED_ADDRESS:
        case STUN_ATTR_XOR_MAPPED_ADDRESS:
            if (w.size >= 8) readAddress(w, w.type == STUN_ATTR_XOR_MAPPED_ADDRESS, &mapped);
            break;
        case STUN_ATTR_VERSION:
            if (w.size == 4) mapped.version = read32(w.value);
            break;
        case STUN_ATTR_MESSAGE_INTEGRITY:
            // A null password means the answer is expected without integrity, so the attribute is
            // ignored.
            if (!password || w.size != INTEGRITY_SIZE) break;
            if (!verifyIntegrity(w, password, lenient)) {
                if (log)
                    ILOG(log, LOG_ICE,
                         "IceStun::readResponse integrity failed at %zu, password length %zu, padding %zu, length %zu",
                         w.at, std::strlen(password), microsoftPadded(w.at) - w.at, length);
                return false;
            }
            verified = true;
            break;
        case STUN_ATTR_FINGERPRINT:
            if (w.size != 4) break;
            // FINGERPRINT closes the message: the verdict falls here, and anything behind it goes
            // unread.
            if (!fingerprintMatches(w) || !usable(mapped) || (password && !verified)) return false;
            *out = mapped;
            return true;
        default:
            break;
        }
    }
    // Reached when no 4-byte FINGERPRINT was met. That is acceptable only without a password; with
    // one, even a verified response is refused.
    if (w.broken || password || !usable(mapped)) return false;
    *out = mapped;
    return true;
}

bool IceStun::readErrorResponse(const uint8_t* message, size_t length,
                                const uint8_t transactionId[STUN_TRANSACTION_ID_SIZE], const char* password,
                                bool lenient, unsigned* code) {
    *code = 0;
    if (!header(message, length, STUN_BINDING_ERROR, transactionId) || length == STUN_HEADER_SIZE) return false;
    unsigned read = 0;
    bool hasCode = false, verified = false;
    Walk w(message, length);
    while (w.next()) {
        if (w.type == STUN_ATTR_ERROR_CODE && w.size >= 4) {
            read = static_cast<unsigned>(w.value[2]) << 8 | w.value[3];
            hasCode = true;
        } else if (w.type == STUN_ATTR_MESSAGE_INTEGRITY && w.size == INTEGRITY_SIZE && password) {
            // With a null password this branch is never taken, verified stays false and the error
            // is refused.
            if (!verifyIntegrity(w, password, lenient)) return false;
            verified = true;
        } else if (w.type == STUN_ATTR_FINGERPRINT && w.size == 4) {
            if (!fingerprintMatches(w)) return false;
            // Leaves the loop itself, as this is an if chain, not a switch; broken then stays
            // false whatever follows.
            break;
        }
    }
    if (w.broken || !hasCode || !verified) return false;
    *code = read;
    return true;
}

const char* IceStun::errorName(unsigned code) {
    switch (code) {
    case STUN_BAD_REQUEST:
        return "Bad Request";
    case STUN_UNAUTHORIZED:
        return "Unauthorized";
    case STUN_ROLE_CONFLICT:
        return "Role Conflict";
    default:
        // Empty rather than null, so writeErrorResponse can take its length; the attribute then
        // carries just the code.
        return "";
    }
}

const char* IceStun::typeName(const uint8_t* message, size_t length) {
    // Needs just the two type bytes and checks nothing else, so a name is also given for truncated
    // or malformed messages.
    if (!message || length < 2) return "Unknown";
    switch (read16(message)) {
    case STUN_BINDING_REQUEST:
        return "Request";
    case STUN_BINDING_RESPONSE:
        return "Response";
    case STUN_BINDING_ERROR:
        return "Error";
    default:
        return "Unknown";
    }
}
