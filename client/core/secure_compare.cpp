/*
 * Equality tests for secrets: the text form measures both strings and passes them to the buffer
 * form, which leaves the bytes to CRYPTO_memcmp.
 */
#include "client/core/secure_compare.h"

#include <cstring>
#include <openssl/crypto.h>

bool secure_equal(const void* a, size_t aLength, const void* b, size_t bLength) {
    if (aLength != bLength) return false;
    // Two empty buffers are equal whatever their pointers are, null included.
    if (aLength == 0) return true;
    return CRYPTO_memcmp(a, b, aLength) == 0;
}

bool secure_equal(const char* a, const char* b) {
    if (!a || !b) return false;
    return secure_equal(a, std::strlen(a), b, std::strlen(b));
}
