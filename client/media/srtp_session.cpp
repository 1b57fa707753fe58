/*
 * Encrypts and authenticates the RTP and RTCP packets of one session, and undoes both on receipt.
 * Create picks a profile and builds the session, whose constructor turns the master key and salt
 * into one Transform for RTP and another for RTCP. Sending encrypts first and then tags the
 * result; receiving asks the replay window, checks the tag, and only then records the index and
 * decrypts. Protect and Unprotect share roc_ and lastSequence_, so one object can serve sending or
 * receiving, not both.
 */
#include "client/media/srtp_session.h"

#include <cstring>

#include "client/core/cipher.h"
#include "client/core/debug.h"
#include "client/core/hash.h"
#include "client/core/secure_compare.h"
#include "client/media/byte_order.h"
#include "client/media/rtp_packet.h"

namespace {

constexpr size_t SESSION_KEY_SIZE = 16;
constexpr size_t SESSION_SALT_SIZE = 14;
constexpr size_t AUTH_KEY_SIZE = 20;
constexpr size_t SHA1_SIZE = 20;
constexpr size_t SHA1_BLOCK = 64;
constexpr size_t RTCP_HEADER_SIZE = 8;
constexpr size_t SRTCP_INDEX_SIZE = 4;
// The word behind an SRTCP packet holds this flag in its top bit and a 31-bit packet index below
// it: index 5 of an encrypted packet is sent as 0x80000005.
constexpr uint32_t SRTCP_E_BIT = 0x80000000u;

using media_bytes::read16;
using media_bytes::read32;
using media_bytes::write32;

struct Profile {
    const char* name;
    uint16_t number;
    uint8_t tagLength; // the same for SRTP and SRTCP: a 4-byte SRTCP tag under _32 is what peers expect of us
};

// The first entry is what Create takes for a null name, so the order matters.
constexpr Profile PROFILES[] = {
    {"SRTP_AES128_CM_SHA1_80", 34, 10},
    {"SRTP_AES128_CM_SHA1_32", 33, 4},
};

// Keys and transforms of one packet kind (RTP or RTCP).
struct Transform {
    uint16_t profile = 0;
    uint8_t keyLength = SESSION_KEY_SIZE;
    uint8_t saltLength = SESSION_SALT_SIZE;
    uint8_t authKeyLength = AUTH_KEY_SIZE;
    uint8_t tagLength = 0;
    uint8_t salt[SESSION_SALT_SIZE] = {};
    Cipher aes;
    // SHA-1 states that have taken the inner and outer HMAC pads: each tag starts from copies.
    hash inner;
    hash outer;

    // The key stream of the packet index under this salt, XORed into data.
    void Crypt(uint8_t* data, size_t length, uint32_t ssrc, uint64_t index) {
        // The IV is the 14-byte salt with the SSRC XORed into bytes 4 to 7 and the 48-bit index
        // into bytes 8 to 13; bytes 14 and 15 stay zero for the block counter. Rollover counter 1
        // with sequence 2 is index 0x10002, XORed in as 00 00 00 01 00 02. The same SSRC and index
        // repeat the same key stream, so two different packets must not share them.
        uint8_t iv[16] = {};
        std::memcpy(iv, salt, SESSION_SALT_SIZE);
        for (int i = 0; i < 4; i++) iv[4 + i] ^= static_cast<uint8_t>(ssrc >> (24 - 8 * i));
        for (int i = 0; i < 6; i++) iv[8 + i] ^= static_cast<uint8_t>(index >> (40 - 8 * i));
        aes.Reset();
        aes.CtrCrypt(data, data, length, iv);
    }

    // HMAC-SHA1 over data and then the trailer. It writes the full 20 bytes to out whatever
    // tagLength says, so callers pass a 20-byte buffer and cut the tag themselves.
    void Tag(const uint8_t* data, size_t length, const uint8_t* trailer, size_t trailerLength, uint8_t* out) const {
        uint8_t digest[SHA1_SIZE];
        hash h = inner;
        h.update(data, length);
        if (trailerLength) h.update(trailer, trailerLength);
        h.final(digest);
        hash o = outer;
        o.update(digest, SHA1_SIZE);
        o.final(out);
    }
};

// Key derivation of RFC 3711 with rate 0: the key stream of the master key under the master salt
// with the label in byte 7.
void derive(Cipher& master, const uint8_t* masterSalt, uint8_t label, uint8_t* out, size_t length) {
    uint8_t iv[16] = {};
    std::memcpy(iv, masterSalt, SRTP_MASTER_SALT_SIZE);
    iv[7] ^= label;
    // XORing the key stream into zeros leaves the key stream itself, which is the derived key.
    std::memset(out, 0, length);
    master.Reset();
    master.CtrCrypt(out, out, length, iv);
}

// The cipher key takes labelBase, the HMAC key the next label and the salt the one after. The
// constructor's bases 0 and 3 thus give RTP labels 0 to 2 and RTCP labels 3 to 5; an overlap would
// make both kinds share key material.
void setup(Transform& t, const Profile& profile, Cipher& master, const uint8_t* masterSalt, uint8_t labelBase) {
    t.profile = profile.number;
    t.tagLength = profile.tagLength;
    uint8_t key[SESSION_KEY_SIZE];
    uint8_t auth[AUTH_KEY_SIZE];
    derive(master, masterSalt, labelBase, key, sizeof(key));
    derive(master, masterSalt, static_cast<uint8_t>(labelBase + 1), auth, sizeof(auth));
    derive(master, masterSalt, static_cast<uint8_t>(labelBase + 2), t.salt, sizeof(t.salt));
    t.aes.Init(CHIPHER_AES, key, sizeof(key), true);
    uint8_t pad[SHA1_BLOCK];
    std::memset(pad, 0x36, sizeof(pad));
    for (size_t i = 0; i < AUTH_KEY_SIZE; i++) pad[i] ^= auth[i];
    t.inner.init(HASH_SHA1);
    t.inner.update(pad, sizeof(pad));
    // Refilled because the loop above XORed the key into the first 20 bytes. The other 44 stay
    // plain pad, as HMAC extends a short key with zeros to the 64-byte block.
    std::memset(pad, 0x5c, sizeof(pad));
    for (size_t i = 0; i < AUTH_KEY_SIZE; i++) pad[i] ^= auth[i];
    t.outer.init(HASH_SHA1);
    t.outer.update(pad, sizeof(pad));
}

// Indexes already taken, up to 64 back from the highest one.
class ReplayWindow {
public:
    // Asks without changing anything; an index counts as used once Take has run. With top_ at 100,
    // index 97 looks at bit 3, while index 36 lies 64 back, outside the mask, and is refused like
    // a repeat.
    bool Fresh(uint64_t index) const {
        if (!any_ || index > top_) return true;
        uint64_t back = top_ - index;
        return back < 64 && !((seen_ >> back) & 1);
    }
    void Take(uint64_t index) {
        if (!any_) {
            any_ = true;
            top_ = index;
            seen_ = 1;
        } else if (index > top_) {
            uint64_t ahead = index - top_;
            // Bit 0 stands for top_, so a step from 100 to 103 moves the mark of 100 to bit 3.
            // Shifting a 64-bit value by 64 or more is undefined, and after such a jump no older
            // mark would be in range anyway.
            seen_ = ahead >= 64 ? 1 : (seen_ << ahead) | 1;
            top_ = index;
        } else if (top_ - index < 64) {
            seen_ |= uint64_t(1) << (top_ - index);
        }
    }

private:
    bool any_ = false;
    uint64_t top_ = 0;
    uint64_t seen_ = 0;
};

class SrtpSession final : public ISrtpSession {
public:
    SrtpSession(const uint8_t* masterKey, const uint8_t* masterSalt, const Profile& profile) {
        // The master cipher lives only during construction; the session keeps just what is derived
        // from it.
        Cipher master;
        master.Init(CHIPHER_AES, masterKey, SRTP_MASTER_KEY_SIZE, true);
        setup(rtp_, profile, master, masterSalt, 0);
        setup(rtcp_, profile, master, masterSalt, 3);
    }

    std::unique_ptr<uint8_t[]> Protect(const uint8_t* header, size_t headerLength, const uint8_t* payload,
                                       size_t payloadLength, size_t* outLength) override {
        *outLength = 0;
        if (!header || headerLength < RTP_HEADER_SIZE || (payloadLength && !payload)) return nullptr;
        uint16_t sequence = read16(header + 2);
        // The counter moves with the packets passed in: after sequence 65535 with counter 0,
        // sequence 0 gives counter 1.
        roc_ = Estimate(sequence);
        lastSequence_ = sequence;
        size_t length = headerLength + payloadLength;
        auto out = std::make_unique<uint8_t[]>(length + SRTP_MAX_TRAILER);
        std::memcpy(out.get(), header, headerLength);
        if (payloadLength) std::memcpy(out.get() + headerLength, payload, payloadLength);
        rtp_.Crypt(out.get() + headerLength, payloadLength, read32(header + 8), uint64_t(roc_) << 16 | sequence);
        uint8_t roc[4];
        write32(roc, roc_);
        uint8_t tag[SHA1_SIZE];
        // The tag covers header, ciphertext and the rollover counter. The counter is not sent, so
        // a receiver that estimates another value gets a tag mismatch.
        rtp_.Tag(out.get(), length, roc, sizeof(roc), tag);
        std::memcpy(out.get() + length, tag, rtp_.tagLength);
        *outLength = length + rtp_.tagLength;
        return out;
    }

    size_t Unprotect(uint8_t* packet, size_t length, bool* replayed) override {
        if (replayed) *replayed = false;
        // An empty payload is valid RTP and authenticates like any other.
        if (!packet || length < RTP_HEADER_SIZE + rtp_.tagLength) return 0;
        size_t authenticated = length - rtp_.tagLength;
        // The payload starts behind the CSRCs and the extension the sender put there.
        size_t header = rtp_header_size(packet, authenticated);
        if (!header) return 0;
        uint16_t sequence = read16(packet + 2);
        // Before the first accepted packet there is no sequence number to judge against, so the
        // counter starts at 0.
        uint32_t roc = received_ ? Estimate(sequence) : 0;
        uint64_t index = uint64_t(roc) << 16 | sequence;
        if (!window_.Fresh(index)) {
            if (replayed) *replayed = true;
            return 0;
        }
        uint8_t rocBytes[4];
        write32(rocBytes, roc);
        uint8_t tag[SHA1_SIZE];
        rtp_.Tag(packet, authenticated, rocBytes, sizeof(rocBytes), tag);
        if (!secure_equal(tag, rtp_.tagLength, packet + authenticated, rtp_.tagLength)) return 0;
        // Counter, sequence and window move only after the tag has matched. Otherwise a damaged
        // packet with a wild sequence number would spoil the estimate for the good ones behind it.
        received_ = true;
        lastSequence_ = sequence;
        roc_ = roc;
        window_.Take(index);
        // Decryption comes last because the tag was computed over the ciphertext in this same
        // buffer.
        rtp_.Crypt(packet + header, authenticated - header, read32(packet + 8), index);
        return authenticated;
    }

    std::unique_ptr<uint8_t[]> ProtectRtcp(const uint8_t* packet, size_t length, size_t* outLength) override {
        *outLength = 0;
        if (!packet || length < RTCP_HEADER_SIZE) return nullptr;
        auto out = std::make_unique<uint8_t[]>(length + SRTP_MAX_TRAILER);
        std::memcpy(out.get(), packet, length);
        uint32_t index = rtcpIndex_;
        // Wraps from 0x7FFFFFFF to 0, which keeps the E bit out of the index.
        rtcpIndex_ = (rtcpIndex_ + 1) & ~SRTCP_E_BIT;
        // The first 8 bytes stay readable, since the receiver takes the SSRC at offset 4 from them
        // to build the same IV.
        rtcp_.Crypt(out.get() + RTCP_HEADER_SIZE, length - RTCP_HEADER_SIZE, read32(packet + 4), index);
        write32(out.get() + length, index | SRTCP_E_BIT);
        uint8_t tag[SHA1_SIZE];
        // The index word travels inside the tagged bytes, so there is no trailer as with RTP.
        rtcp_.Tag(out.get(), length + SRTCP_INDEX_SIZE, nullptr, 0, tag);
        std::memcpy(out.get() + length + SRTCP_INDEX_SIZE, tag, rtcp_.tagLength);
        *outLength = length + SRTCP_INDEX_SIZE + rtcp_.tagLength;
        return out;
    }

    size_t UnprotectRtcp(uint8_t* packet, size_t length, bool* replayed) override {
        if (replayed) *replayed = false;
        // An 8-byte report (no blocks) is the commonest RTCP packet.
        if (!packet || length < RTCP_HEADER_SIZE + SRTCP_INDEX_SIZE + rtcp_.tagLength) return 0;
        size_t authenticated = length - rtcp_.tagLength;
        size_t plain = authenticated - SRTCP_INDEX_SIZE;
        uint32_t word = read32(packet + plain);
        uint32_t index = word & ~SRTCP_E_BIT;
        if (!rtcpWindow_.Fresh(index)) {
            if (replayed) *replayed = true;
            return 0;
        }
        uint8_t tag[SHA1_SIZE];
        rtcp_.Tag(packet, authenticated, nullptr, 0, tag);
        if (!secure_equal(tag, rtcp_.tagLength, packet + authenticated, rtcp_.tagLength)) return 0;
        rtcpWindow_.Take(index);
        // Without the E bit the body was sent in the clear, so it is authenticated but left as it
        // is.
        if (word & SRTCP_E_BIT)
            rtcp_.Crypt(packet + RTCP_HEADER_SIZE, plain - RTCP_HEADER_SIZE, read32(packet + 4), index);
        return plain;
    }

private:
    // The rollover counter a sequence number most likely belongs to, judged against the last one.
    uint32_t Estimate(uint16_t sequence) const {
        // Only the lowest and the highest 8192 numbers count as close to a wrap. After 65530,
        // sequence 3 belongs to the next counter; after 3, sequence 65530 is a late packet of the
        // previous one. The test for roc_ > 0 keeps counter 0 from stepping down to 0xFFFFFFFF.
        if (sequence <= 8191 && lastSequence_ > 57343) return roc_ + 1;
        if (sequence >= 57344 && lastSequence_ < 8192 && roc_ > 0) return roc_ - 1;
        return roc_;
    }

    Transform rtp_;
    Transform rtcp_;
    uint32_t roc_ = 0;
    uint16_t lastSequence_ = 0;
    bool received_ = false;
    uint32_t rtcpIndex_ = 0;
    ReplayWindow window_;
    ReplayWindow rtcpWindow_;
};

} // namespace

std::unique_ptr<ISrtpSession> ISrtpSession::Create(const uint8_t* masterKey, const uint8_t* masterSalt,
                                                   const char* profileName, const IInstanceLog* log) {
    // A null name is settled here and skips each strcmp below, which must not get null. The log
    // line is therefore reached only with a real name.
    const Profile* profile = profileName ? nullptr : &PROFILES[0];
    for (const Profile& p : PROFILES)
        if (profileName && std::strcmp(profileName, p.name) == 0) profile = &p;
    if (!profile) {
        if (log) log->LogWrite("ISrtpSession::Create Unknown Profile! %s", profileName);
        return nullptr;
    }
    return std::make_unique<SrtpSession>(masterKey, masterSalt, *profile);
}
