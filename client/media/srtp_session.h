#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// SRTP and SRTCP (RFC 3711) of one direction of one media component: AES-128 counter mode and
// HMAC-SHA1 on the keys of a DTLS-SRTP export (RFC 5764). Event-loop thread only.

class IInstanceLog;

constexpr size_t SRTP_MASTER_KEY_SIZE = 16;
constexpr size_t SRTP_MASTER_SALT_SIZE = 14;
// What Protect and ProtectRtcp add at most to a packet.
constexpr size_t SRTP_MAX_TRAILER = 24;

class ISrtpSession {
public:
    // "SRTP_AES128_CM_SHA1_80" (also for a null name) or "SRTP_AES128_CM_SHA1_32"; any other name
    // is logged and gives nothing. Key and salt are needed only during the call.
    static std::unique_ptr<ISrtpSession> Create(const uint8_t* masterKey, const uint8_t* masterSalt,
                                                const char* profileName, const IInstanceLog* log = nullptr);

    virtual ~ISrtpSession() = default;
    // Header and encrypted payload followed by the tag, in a new buffer of *outLength bytes.
    virtual std::unique_ptr<uint8_t[]> Protect(const uint8_t* header, size_t headerLength, const uint8_t* payload,
                                               size_t payloadLength, size_t* outLength) = 0;
    // Authenticates and decrypts in place; the RTP length without the tag, or 0. A packet already
    // received (or older than the replay window) also gives 0 and sets *replayed when given; such a
    // packet is no authentication failure.
    virtual size_t Unprotect(uint8_t* packet, size_t length, bool* replayed = nullptr) = 0;
    // The encrypted packet with the E bit and SRTCP index, then the tag.
    virtual std::unique_ptr<uint8_t[]> ProtectRtcp(const uint8_t* packet, size_t length, size_t* outLength) = 0;
    // The RTCP length without index and tag, or 0; replays as for Unprotect.
    virtual size_t UnprotectRtcp(uint8_t* packet, size_t length, bool* replayed = nullptr) = 0;
};
