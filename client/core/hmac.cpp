/*
 * Computes a keyed digest as the hash of the outer key block followed by the hash of the inner key
 * block and the message; init prepares both blocks, update feeds the inner hash and final joins
 * them.
 */
#include "client/core/hmac.h"

#include <cstring>

void hmac::init(uint32_t type, const void* key, size_t keyLength) {
    type_ = HASH_NONE;
    if (type == HASH_NONE) return;
    inner_.init(type); // asserts on an unknown type
    unsigned blockSize = hash::block_size(type);

    uint8_t block[HASH_MAX_BLOCK_SIZE] = {};
    // A key longer than one block is replaced by its digest; a shorter one keeps the zero padding
    // of block.
    if (keyLength > blockSize) {
        hash keyHash;
        keyHash.init(type);
        keyHash.update(key, keyLength);
        keyHash.final(block);
    } else if (keyLength) {
        std::memcpy(block, key, keyLength);
    }
    uint8_t innerBlock[HASH_MAX_BLOCK_SIZE];
    for (unsigned i = 0; i < blockSize; ++i) {
        outerKey_[i] = block[i] ^ 0x5c;
        innerBlock[i] = block[i] ^ 0x36;
    }
    inner_.update(innerBlock, blockSize);
    type_ = type;
}

void hmac::update(const void* data, size_t length) {
    if (type_ == HASH_NONE) return;
    inner_.update(data, length);
}

void hmac::final(void* out) {
    if (type_ == HASH_NONE) return;
    unsigned digestSize = hash::digest_size(type_);
    // out holds the inner digest until the outer hash has read it.
    inner_.final(out);
    hash outer;
    outer.init(type_);
    outer.update(outerKey_, hash::block_size(type_));
    outer.update(out, digestSize);
    outer.final(out);
}
