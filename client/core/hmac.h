#pragma once

#include <cstddef>
#include <cstdint>

#include "client/core/hash.h"

// HMAC over any digest type of hash.
class hmac {
public:
    hmac() = default;

    // Type 0 leaves the object unstarted; update and final then do nothing.
    void init(uint32_t type, const void* key, size_t keyLength);
    void update(const void* data, size_t length);
    void final(void* out);

    unsigned size() const { return hash::digest_size(type_); }

private:
    uint8_t outerKey_[HASH_MAX_BLOCK_SIZE] = {};
    hash inner_;
    uint32_t type_ = HASH_NONE;
};
