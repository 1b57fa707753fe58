/*
 * Writes NTLM message types 1 and 3 and parses type 2, the server's challenge, which supplies type
 * 3 with its challenge bytes, flags and target information. The outgoing messages are built
 * lazily: setters only mark them for rebuilding, and GetData or GetSize does the work. A pointer
 * from GetData therefore holds only until the next rebuild. Malformed or unacceptable input is
 * reported by throwing NTLMError.
 */
#include "client/service/ntlm.h"

#include <cstring>

#include "client/core/base64.h"
#include "client/core/cipher.h"
#include "client/core/hash.h"
#include "client/core/hmac.h"
#include "client/core/iomux.h"
#include "client/core/random.h"
#include "client/core/str.h"

namespace {

const uint8_t SIGNATURE[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get16(const uint8_t* p) {
    return p[0] | (uint32_t(p[1]) << 8);
}

uint32_t get32(const uint8_t* p) {
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// A security buffer at `at` for `length` payload bytes at `offset`.
void put_buffer(uint8_t* at, size_t length, size_t offset) {
    put16(at, static_cast<uint32_t>(length));
    put16(at + 2, static_cast<uint32_t>(length));
    put32(at + 4, static_cast<uint32_t>(offset));
}

std::vector<uint8_t> utf16le(const std::string& text) {
    // UTF-8 never needs more UTF-16 units than it has bytes; the extra unit leaves room for a
    // terminator.
    std::vector<uint16_t> units(text.size() + 1);
    size_t n = str::utf8_to_ucs2(text.c_str(), units.data(), units.size());
    std::vector<uint8_t> out(2 * n);
    for (size_t i = 0; i < n; i++) put16(&out[2 * i], units[i]);
    return out;
}

// Changes only a to z; the bytes of multi-byte UTF-8 characters stay as they are.
std::string ascii_upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Three DES encryptions of the 8-byte challenge, keyed by the 16-byte hash and 5 zero bytes.
void des_response(const uint8_t hash16[16], const uint8_t challenge[8], uint8_t out[24]) {
    // The keys start at bytes 0, 7 and 14, so the third consists of hash bytes 14 and 15 and the
    // five zeros. Each yields 8 bytes of the 24-byte response.
    uint8_t keys[21] = {};
    std::memcpy(keys, hash16, 16);
    for (int i = 0; i < 3; i++) {
        Cipher des;
        des.Init(CHIPHER_DES, keys + 7 * i, 7, true, true);
        des.Block(challenge, out + 8 * i);
    }
}

void lm_hash(const std::string& password, uint8_t out[16]) {
    // Holds two 7-byte keys, zero-padded when the password is short: "password" gives "PASSWOR"
    // and "D" with six zeros. Cutting at 14 bytes keeps the copy within the array.
    uint8_t key[14] = {};
    std::string upper = ascii_upper(password.substr(0, 14));
    std::memcpy(key, upper.data(), upper.size());
    static const uint8_t MAGIC[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
    for (int i = 0; i < 2; i++) {
        Cipher des;
        des.Init(CHIPHER_DES, key + 7 * i, 7, true, true);
        des.Block(MAGIC, out + 8 * i);
    }
}

} // namespace

// --- type 1 ---

NTLMType1Message::NTLMType1Message(const char* d, const char* w) : domain(d ? d : ""), workstation(w ? w : "") {}

void NTLMType1Message::AddFlags(uint32_t f) {
    flags |= f;
    rebuild = true;
}

void NTLMType1Message::Build() {
    // The supplied bits go into a local copy, so the member holds only what was set on the
    // message.
    uint32_t f = flags;
    if (!domain.empty()) f |= NTLM_NEGOTIATE_DOMAIN_SUPPLIED;
    if (!workstation.empty()) f |= NTLM_NEGOTIATE_WORKSTATION_SUPPLIED;
    data.assign(32 + domain.size() + workstation.size(), 0);
    std::memcpy(data.data(), SIGNATURE, 8);
    put32(&data[8], 1);
    put32(&data[12], f);
    // Payloads follow the 32-byte header: domain "CORP" lies at 32 and workstation "PC1" at 36, 39
    // bytes in all. An absent text gets length and offset 0.
    put_buffer(&data[16], domain.size(), domain.empty() ? 0 : 32);
    put_buffer(&data[24], workstation.size(), workstation.empty() ? 0 : 32 + domain.size());
    std::memcpy(&data[32], domain.data(), domain.size());
    std::memcpy(&data[32 + domain.size()], workstation.data(), workstation.size());
    rebuild = false;
}

const uint8_t* NTLMType1Message::GetData() {
    if (rebuild) Build();
    return data.data();
}

size_t NTLMType1Message::GetSize() {
    if (rebuild) Build();
    return data.size();
}

// --- type 2 ---

NTLMType2Message::NTLMType2Message(const char* base64) {
    size_t textLength = base64 ? std::strlen(base64) : 0;
    if (textLength < 40) throw NTLMError("NTLMType2Message::NTLMType2Message(): Message byte stream to short.");
    // Room for three bytes per four characters plus an incomplete last group; the second resize
    // trims to what was decoded. 43 characters reserve 34 bytes and decode to 32.
    data.resize(textLength / 4 * 3 + 4);
    data.resize(base64_decode(base64, data.data(), data.size()));
    // Signature, type, target name, flags and the challenge; the text length alone does not say
    // how many bytes it decodes to.
    if (data.size() < 32) throw NTLMError("NTLMType2Message::NTLMType2Message(): Message byte stream to short.");
    if (std::memcmp(data.data(), SIGNATURE, 8) != 0 || get32(&data[8]) != 2)
        throw NTLMError("NTLMType2Message::NTLMType2Message(): NTLM response is not a valid type 2 message.");
    flags = get32(&data[20]);
    if (!(flags & (NTLM_NEGOTIATE_NTLM | NTLM_NEGOTIATE_EXTENDED_SESSIONSECURITY)))
        throw NTLMError(
            "NTLMType2Message::NTLMType2Message(): The response message doesn neither support NTLMv1 nor NLTMv2");
    ReadTargetName();
}

void NTLMType2Message::ReadTargetName() {
    size_t length = get16(&data[12]);
    if (length == 0) return;
    size_t offset = get32(&data[16]);
    // Testing the offset first keeps the subtraction from wrapping below zero, and no sum of two
    // values from the message is formed.
    if (offset > data.size() || length > data.size() - offset)
        throw NTLMError("NTLMType2Message::ReadTargetName(): indicated target name not available in data stream.");
    const uint8_t* p = data.data() + offset;
    if (flags & NTLM_NEGOTIATE_UNICODE) {
        // An odd last byte is ignored. A UTF-16 unit takes at most three bytes in UTF-8, which
        // sizes the buffer below.
        std::vector<uint16_t> units(length / 2 + 1, 0);
        for (size_t i = 0; i < length / 2; i++) units[i] = static_cast<uint16_t>(get16(p + 2 * i));
        std::vector<char> utf8(3 * units.size() + 1);
        str::ucs2n_to_utf8(units.data(), length / 2, utf8.data(), utf8.size());
        targetName = utf8.data();
    } else {
        targetName.assign(reinterpret_cast<const char*>(p), length);
    }
}

// True with a null pointer means the challenge has no target information; false means the block
// reaches beyond the message. On success the pointer refers to this message's own bytes.
bool NTLMType2Message::GetTargetInfo(const uint8_t** info, size_t* length) const {
    *info = nullptr;
    *length = 0;
    // Early challenges end after the server challenge and carry no block at all.
    if (data.size() < 48) return true;
    size_t n = get16(&data[40]);
    size_t offset = get32(&data[44]);
    if (n == 0) return true;
    if (offset > data.size() || n > data.size() - offset) return false;
    *info = data.data() + offset;
    *length = n;
    return true;
}

// --- type 3 ---

NTLMType3Message::NTLMType3Message(const char* u, const char* p, const char* d, const char* w,
                                   const NTLMType2Message& type2, bool allowV1)
    : type2(type2), user(u ? u : ""), password(p ? p : ""), domain(d ? d : ""), workstation(w ? w : "") {
    if (user.empty()) throw NTLMError("No user name given to build type 3 response message");
    unicode = (type2.GetFlags() & NTLM_NEGOTIATE_UNICODE) != 0;
    // This flag alone chooses the kind of response. A challenge without it is refused here unless
    // allowV1 is set, before any response is computed from the password.
    v2 = (type2.GetFlags() & NTLM_NEGOTIATE_EXTENDED_SESSIONSECURITY) != 0;
    if (!v2 && !allowV1)
        throw NTLMError("NTLMType3Message::NTLMType3Message(): the challenge offers only NTLMv1, which is not allowed");
    random_bytes(clientChallenge, sizeof(clientChallenge));
}

void NTLMType3Message::AddFlags(uint32_t f) {
    flags |= f;
    rebuild = true;
}

// Replaces the random bytes drawn by the constructor. Together with SetTimestamp it makes the
// built message repeatable.
void NTLMType3Message::SetClientChallenge(const uint8_t challenge[8]) {
    std::memcpy(clientChallenge, challenge, 8);
    rebuild = true;
}

void NTLMType3Message::SetTimestamp(uint64_t t) {
    timestamp = t;
    fixedTime = true;
    rebuild = true;
}

void NTLMType3Message::NtHash(const char* pw, uint8_t out[16]) {
    // The password is hashed as UTF-16LE whatever encoding was negotiated, hence utf16le and not
    // Encode.
    std::vector<uint8_t> units = utf16le(pw ? pw : "");
    hash md4;
    md4.init(HASH_MD4);
    md4.update(units.data(), units.size());
    md4.final(out);
}

std::vector<uint8_t> NTLMType3Message::Encode(const std::string& text) const {
    if (unicode) return utf16le(text);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The rebuild mark is cleared only at the end, so after an exception the next GetData or GetSize
// tries again.
void NTLMType3Message::Build() {
    const uint8_t* challenge = type2.GetChallenge();
    uint8_t ntHash[16];
    NtHash(password.c_str(), ntHash);

    uint8_t lmResponse[24];
    std::vector<uint8_t> ntResponse;
    if (v2) {
        const uint8_t* info;
        size_t infoLength;
        if (!type2.GetTargetInfo(&info, &infoLength))
            throw NTLMError("NTLMType3Message::Build(): target information not available in the challenge.");
        // Only the user name is upper-cased; the domain keeps its case: "Bob" and "Corp" give
        // "BOBCorp".
        std::vector<uint8_t> identity = utf16le(ascii_upper(user) + domain);
        uint8_t ntowf[16];
        hmac h;
        h.init(HASH_MD5, ntHash, 16);
        h.update(identity.data(), identity.size());
        h.final(ntowf);

        // The 24 bytes are a 16-byte HMAC over both challenges, followed by the client challenge,
        // which the server needs to recompute it.
        h.init(HASH_MD5, ntowf, 16);
        h.update(challenge, 8);
        h.update(clientChallenge, 8);
        h.final(lmResponse);
        std::memcpy(lmResponse + 16, clientChallenge, 8);

        // Converts milliseconds since 1970 to 100 ns units since 1601: 1000 ms becomes
        // 116444736010000000.
        uint64_t t = fixedTime ? timestamp : uint64_t(get_time_ms()) * 10000 + 116444736000000000ull;
        // The time lies at 8, the client challenge at 16 and the target information at 28, with
        // four zero bytes after it. The blob is sent behind the proof because the proof is
        // computed over it.
        std::vector<uint8_t> blob(28 + infoLength + 4, 0);
        blob[0] = 1;
        blob[1] = 1;
        for (int i = 0; i < 8; i++) blob[8 + i] = static_cast<uint8_t>(t >> (8 * i));
        std::memcpy(&blob[16], clientChallenge, 8);
        if (infoLength) std::memcpy(&blob[28], info, infoLength);

        uint8_t proof[16];
        h.init(HASH_MD5, ntowf, 16);
        h.update(challenge, 8);
        h.update(blob.data(), blob.size());
        h.final(proof);
        ntResponse.assign(proof, proof + 16);
        ntResponse.insert(ntResponse.end(), blob.begin(), blob.end());
    } else {
        // These responses depend only on the password and the server's challenge; the client
        // challenge plays no part.
        uint8_t lm[16];
        lm_hash(password, lm);
        des_response(lm, challenge, lmResponse);
        ntResponse.resize(24);
        des_response(ntHash, challenge, ntResponse.data());
    }
    ntResponseLength = ntResponse.size();

    std::vector<uint8_t> d = Encode(domain), u = Encode(user), w = Encode(workstation);
    uint32_t f = NTLM_NEGOTIATE_ALWAYS_SIGN | (unicode ? NTLM_NEGOTIATE_UNICODE : NTLM_NEGOTIATE_OEM) | flags |
                 (v2 ? NTLM_NEGOTIATE_EXTENDED_SESSIONSECURITY : NTLM_NEGOTIATE_NTLM);
    size_t size = 64 + 24 + ntResponseLength + d.size() + u.size() + w.size();
    // Every length and offset is below this total, so none is cut off in the 16-bit length fields
    // of put_buffer.
    if (size > 0xFFFF) throw NTLMError("NTLMType3Message::Build(): message too long.");
    data.assign(size, 0);
    std::memcpy(data.data(), SIGNATURE, 8);
    put32(&data[8], 3);
    size_t at = 64;
    // Appends a payload and fills in its header buffer; payload order is independent of header
    // order. In Unicode with domain "CORP", user "bob" and no workstation, the domain lies at 64,
    // the user at 72, the LM response at 78 and the NT response at 102.
    auto place = [&](const uint8_t* bytes, size_t n, size_t bufferAt) {
        put_buffer(&data[bufferAt], n, at);
        if (n) std::memcpy(&data[at], bytes, n);
        at += n;
    };
    place(d.data(), d.size(), 28);
    place(u.data(), u.size(), 36);
    place(w.data(), w.size(), 44);
    place(lmResponse, 24, 12);
    place(ntResponse.data(), ntResponse.size(), 20);
    // 52: the session key buffer stays zero
    put32(&data[60], f);
    rebuild = false;
}

const uint8_t* NTLMType3Message::GetData() {
    if (rebuild) Build();
    return data.data();
}

size_t NTLMType3Message::GetSize() {
    if (rebuild) Build();
    return data.size();
}
