#pragma once

#include <cstddef>
#include <cstdint>

// Digest type numbers; callers store and pass these numbers.
constexpr uint32_t HASH_NONE = 0;
constexpr uint32_t HASH_MD4 = 1;
constexpr uint32_t HASH_MD5 = 2;
constexpr uint32_t HASH_SHA1 = 3;
constexpr uint32_t HASH_SHA224 = 4;
constexpr uint32_t HASH_SHA256 = 5;
constexpr uint32_t HASH_SHA384 = 6;
constexpr uint32_t HASH_SHA512 = 7;
constexpr uint32_t HASH_SHA512_224 = 8;
constexpr uint32_t HASH_SHA512_256 = 9;

constexpr unsigned HASH_MAX_DIGEST_SIZE = 64;
constexpr unsigned HASH_MAX_BLOCK_SIZE = 128;

// One message-digest context for every supported algorithm. Plain data: copy it, keep it on the
// stack or inside another object; nothing to clean up.
class hash {
public:
    hash() = default;

    // Starts the algorithm of the type; type 0 only records that nothing is started.
    void init(uint32_t type);
    // Any split of the input into calls gives the same digest.
    void update(const void* data, size_t length);
    // Writes size() bytes; the context must be started again before further use.
    void final(void* out);
    unsigned size() const;

    uint32_t type() const { return type_; }
    // Input block size of the algorithm (64 or 128); 0 for type 0.
    static unsigned block_size(uint32_t type);
    static unsigned digest_size(uint32_t type);

private:
    struct State32 { // MD4, MD5, SHA-1, SHA-224, SHA-256
        uint32_t h[8];
        uint64_t bytes;
        uint32_t fill;
        uint8_t block[64];
    };
    struct State64 { // SHA-384, SHA-512 and the truncated forms
        uint64_t h[8];
        uint64_t bytes; // message lengths beyond 2^64 bytes are not a concern
        uint32_t fill;
        uint32_t digestSize;
        uint8_t block[128];
    };
    union {
        State32 s32;
        State64 s64;
    } st_{};
    uint32_t type_ = HASH_NONE;

    void update32(const uint8_t* p, size_t length);
    void update64(const uint8_t* p, size_t length);
    void blocks32(const uint8_t* p, size_t count);
    void final32(uint8_t* out);
    void final64(uint8_t* out);
};
