/*
 * Runs AES and SHA-1 on the x86 processor's own instructions and tells callers whether they can.
 * The processor is queried once, on first use; a separate switch can turn the fast paths off
 * without changing what was detected. The block functions do not check for support themselves, so
 * a caller asks cpu_crypto_aes or cpu_crypto_sha1 first, as executing an unsupported instruction
 * would end the program.
 */
#include "client/core/cpu_crypto.h"

#include <cpuid.h>
#include <immintrin.h>

#include <atomic>
#include <cstring>

namespace {

struct Features {
    bool aes = false;
    bool sha = false;
    Features() {
        unsigned a, b, c, d;
        // Without this leaf both flags stay false, which selects the portable code.
        if (!__get_cpuid(1, &a, &b, &c, &d)) return;
        // Kept in variables because the second query overwrites the registers, while the SHA code
        // also needs these two extensions.
        bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
        aes = sse41 && (c & (1u << 25));
        if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) sha = ssse3 && sse41 && (b & (1u << 29));
    }
};

const Features& features() {
    // A local static is constructed once, on the first call, even when several threads arrive
    // together.
    static const Features f;
    return f;
}

// Relaxed order is enough: the flag stands alone and no other data is published through it.
std::atomic<bool> forcePortable{false};

// Uses rounds + 1 round keys of 16 bytes in a row. The unaligned loads let them sit in an ordinary
// byte array.
__attribute__((target("aes,sse4.1"))) inline __m128i encrypt_block(const __m128i* k, unsigned rounds, __m128i x) {
    x = _mm_xor_si128(x, _mm_loadu_si128(k));
    for (unsigned r = 1; r < rounds; r++) x = _mm_aesenc_si128(x, _mm_loadu_si128(k + r));
    return _mm_aesenclast_si128(x, _mm_loadu_si128(k + rounds));
}

} // namespace

bool cpu_has_aes() {
    return features().aes;
}

bool cpu_has_sha1() {
    return features().sha;
}

void cpu_crypto_force_portable(bool portable) {
    forcePortable.store(portable, std::memory_order_relaxed);
}

bool cpu_crypto_aes() {
    return features().aes && !forcePortable.load(std::memory_order_relaxed);
}

bool cpu_crypto_sha1() {
    return features().sha && !forcePortable.load(std::memory_order_relaxed);
}

__attribute__((target("aes,sse4.1"))) void cpu_aes_encrypt(const uint8_t* roundKeys, unsigned rounds,
                                                           const uint8_t in[16], uint8_t out[16]) {
    const __m128i* k = reinterpret_cast<const __m128i*>(roundKeys);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     encrypt_block(k, rounds, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in))));
}

__attribute__((target("aes,sse4.1"))) void cpu_aes_ctr_blocks(const uint8_t* roundKeys, unsigned rounds,
                                                              const uint8_t* in, uint8_t* out, size_t blocks,
                                                              uint8_t counter[16]) {
    const __m128i* k = reinterpret_cast<const __m128i*>(roundKeys);
    // The counter as two big-endian halves; the low one carries into the high one.
    uint64_t hi, lo;
    std::memcpy(&hi, counter, 8);
    std::memcpy(&lo, counter + 8, 8);
    // The halves are turned into native integers so that they can be counted; next turns them back
    // for each block.
    hi = __builtin_bswap64(hi);
    lo = __builtin_bswap64(lo);
    auto next = [&hi, &lo]() {
        // The high half goes into the lower lane because that lane comes first in memory, matching
        // the counter's byte order.
        __m128i block = _mm_set_epi64x(static_cast<long long>(__builtin_bswap64(lo)),
                                       static_cast<long long>(__builtin_bswap64(hi)));
        // Increments after the block is formed, so the current counter value is used first. When
        // lo wraps from all ones to 0, hi takes the carry.
        if (++lo == 0) hi++;
        return block;
    };
    constexpr size_t WIDE = 8; // blocks in flight: the instruction's latency hides behind the others
    for (; blocks >= WIDE; blocks -= WIDE, in += 16 * WIDE, out += 16 * WIDE) {
        __m128i x[WIDE];
        __m128i k0 = _mm_loadu_si128(k);
        // next must run in index order, as x[i] belongs to the i-th data block.
        for (size_t i = 0; i < WIDE; i++) x[i] = _mm_xor_si128(next(), k0);
        for (unsigned r = 1; r < rounds; r++) {
            __m128i kr = _mm_loadu_si128(k + r);
            for (size_t i = 0; i < WIDE; i++) x[i] = _mm_aesenc_si128(x[i], kr);
        }
        __m128i kl = _mm_loadu_si128(k + rounds);
        for (size_t i = 0; i < WIDE; i++) {
            x[i] = _mm_aesenclast_si128(x[i], kl);
            // Each data block is read before its own output is written, so in may equal out.
            __m128i data = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), _mm_xor_si128(x[i], data));
        }
    }
    // Handles the remaining 0 to 7 blocks one at a time.
    for (; blocks; blocks--, in += 16, out += 16) {
        __m128i x = encrypt_block(k, rounds, next());
        __m128i data = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(x, data));
    }
    // The caller gets back the first unused counter value; with no blocks it is unchanged.
    hi = __builtin_bswap64(hi);
    lo = __builtin_bswap64(lo);
    std::memcpy(counter, &hi, 8);
    std::memcpy(counter + 8, &lo, 8);
}

// Four rounds of group g (rounds 4g to 4g+3) with the message words of msg[g % 4]; the same group
// prepares the schedule of the groups after it.
#define SHA1_GROUP(g)                                                                                                  \
    do {                                                                                                               \
        __m128i& m = msg[(g) % 4];                                                                                     \
        __m128i& cur = ((g) % 2) ? e1 : e0;                                                                            \
        __m128i& other = ((g) % 2) ? e0 : e1;                                                                          \
        if ((g) == 0)                                                                                                  \
            cur = _mm_add_epi32(cur, m);                                                                               \
        else                                                                                                           \
            cur = _mm_sha1nexte_epu32(cur, m);                                                                         \
        other = abcd;                                                                                                  \
        if ((g) >= 3 && (g) <= 18) msg[((g) + 1) % 4] = _mm_sha1msg2_epu32(msg[((g) + 1) % 4], m);                     \
        abcd = _mm_sha1rnds4_epu32(abcd, cur, (g) / 5);                                                                \
        if ((g) >= 1 && (g) <= 16) msg[((g) + 3) % 4] = _mm_sha1msg1_epu32(msg[((g) + 3) % 4], m);                     \
        if ((g) >= 2 && (g) <= 17) msg[((g) + 2) % 4] = _mm_xor_si128(msg[((g) + 2) % 4], m);                          \
    } while (0)

// Updates the five state words with count blocks of 64 bytes. Padding and the length field are the
// caller's task; a count of 0 writes the state back as it was.
__attribute__((target("sha,sse4.1"))) void cpu_sha1_blocks(uint32_t h[5], const uint8_t* data, size_t count) {
    // Reverses all 16 bytes, which both converts the big-endian words and puts the first word in
    // the top lane, where the SHA instructions expect it.
    const __m128i order = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    // 0x1B reverses the four lanes, so h[0] ends up on top; the same shuffle restores the order at
    // the end.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
    for (; count; count--, data += 64) {
        // e1 needs no initial value: group 0 stores abcd into it before group 1 reads it.
        __m128i abcdSaved = abcd, eSaved = e0, e1;
        __m128i msg[4];
        for (int i = 0; i < 4; i++)
            msg[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), order);
        // Twenty groups of four make the 80 rounds. They are written out because the round
        // function, g / 5, must be a compile-time constant; it changes every 20 rounds. Each group
        // needs the state and message words left by the one before, so the order is fixed.
        SHA1_GROUP(0);
        SHA1_GROUP(1);
        SHA1_GROUP(2);
        SHA1_GROUP(3);
        SHA1_GROUP(4);
        SHA1_GROUP(5);
        SHA1_GROUP(6);
        SHA1_GROUP(7);
        SHA1_GROUP(8);
        SHA1_GROUP(9);
        SHA1_GROUP(10);
        SHA1_GROUP(11);
        SHA1_GROUP(12);
        SHA1_GROUP(13);
        SHA1_GROUP(14);
        SHA1_GROUP(15);
        SHA1_GROUP(16);
        SHA1_GROUP(17);
        SHA1_GROUP(18);
        SHA1_GROUP(19);
        // After group 19, e0 holds the state from before the last four rounds. The instruction
        // derives the final e from it and adds the saved one.
        e0 = _mm_sha1nexte_epu32(e0, eSaved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}
