/*
 * Computes MD4, MD5, SHA-1 and SHA-2 digests over data that may arrive in pieces. hash::init
 * selects the type, loads its starting values and clears the counters. update sends whole blocks
 * straight to a block function and keeps the remainder in the state, and final pads that
 * remainder, adds the message length and writes the digest. The types with 32-bit words use
 * st_.s32 and those with 64-bit words st_.s64, chosen by type_ in each step. final leaves the
 * padded state behind, so init has to run again before the object takes another message.
 */
#include "client/core/hash.h"

#include <cstring>

#include "client/core/cpu_crypto.h"
#include "client/core/debug.h"

namespace {

// Both sizes are in bytes.
struct TypeInfo {
    unsigned digestSize;
    unsigned blockSize;
};

// Indexed by the type number, so the rows must stay in the order of the HASH_ constants. Row 0
// gives both sizes as 0.
constexpr TypeInfo typeInfo[] = {
    {0, 0}, {16, 64}, {16, 64}, {20, 64}, {28, 64}, {32, 64}, {48, 128}, {64, 128}, {28, 128}, {32, 128},
};
constexpr uint32_t typeCount = sizeof(typeInfo) / sizeof(typeInfo[0]);

// n must be 1 to 31, since shifting a 32-bit value by 32 is undefined. The 64-bit form below has
// the same rule with 63.
inline uint32_t rotl32(uint32_t x, unsigned n) {
    return (x << n) | (x >> (32 - n));
}
inline uint32_t rotr32(uint32_t x, unsigned n) {
    return (x >> n) | (x << (32 - n));
}
inline uint64_t rotr64(uint64_t x, unsigned n) {
    return (x >> n) | (x << (64 - n));
}

// Building the word from single bytes works at any alignment and on any host byte order. MD4 and
// MD5 use the little-endian helpers, the SHA family the big-endian ones.
inline uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t load_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint64_t load_be64(const uint8_t* p) {
    return uint64_t(load_be32(p)) << 32 | load_be32(p + 4);
}
inline void store_le32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void store_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void store_be64(uint8_t* p, uint64_t v) {
    store_be32(p, uint32_t(v >> 32));
    store_be32(p + 4, uint32_t(v));
}

// ---- MD4 (RFC 1320) ----

void md4_blocks(uint32_t* h, const uint8_t* p, size_t count) {
    for (; count; --count, p += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = load_le32(p + 4 * i);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
// The callers rotate the variable names instead of moving values: each step changes the variable
// in first place, and after four steps the names are back in their starting roles. That is why the
// loops advance in groups of four.
#define R1(a, b, c, d, k, s) a = rotl32(a + ((b & c) | (~b & d)) + x[k], s)
// The middle term is the majority of the three bits: it is set when at least two of b, c and d
// are.
#define R2(a, b, c, d, k, s) a = rotl32(a + ((b & c) | (b & d) | (c & d)) + x[k] + 0x5A827999u, s)
#define R3(a, b, c, d, k, s) a = rotl32(a + (b ^ c ^ d) + x[k] + 0x6ED9EBA1u, s)
        for (int i = 0; i < 16; i += 4) {
            R1(a, b, c, d, i, 3);
            R1(d, a, b, c, i + 1, 7);
            R1(c, d, a, b, i + 2, 11);
            R1(b, c, d, a, i + 3, 19);
        }
        // Round 2 walks the words by columns: 0, 4, 8, 12, then 1, 5, 9, 13 and so on.
        for (int i = 0; i < 4; ++i) {
            R2(a, b, c, d, i, 3);
            R2(d, a, b, c, i + 4, 5);
            R2(c, d, a, b, i + 8, 9);
            R2(b, c, d, a, i + 12, 13);
        }
        // Gives the order of the groups in round 3: words 0, 8, 4, 12, then 2, 10, 6, 14, then 1,
        // 9, 5, 13 and last 3, 11, 7, 15.
        static constexpr int order3[4] = {0, 2, 1, 3};
        for (int j = 0; j < 4; ++j) {
            int i = order3[j];
            R3(a, b, c, d, i, 3);
            R3(d, a, b, c, i + 8, 9);
            R3(c, d, a, b, i + 4, 11);
            R3(b, c, d, a, i + 12, 15);
        }
#undef R1
#undef R2
#undef R3
        // The state from before the block is added back, which chains the blocks together; a, b, c
        // and d alone would not be the new state.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
}

// ---- MD5 (RFC 1321) ----

constexpr uint32_t md5T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

void md5_blocks(uint32_t* h, const uint8_t* p, size_t count) {
    for (; count; --count, p += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = load_le32(p + 4 * i);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
// Unlike the MD4 step, this adds b after the rotation and uses a separate constant for each of the
// 64 steps.
#define STEP(f, a, b, c, d, k, s, i) a = b + rotl32(a + f(b, c, d) + x[k] + md5T[i], s)
// A bitwise choice: where x is 1 the bit comes from y, else from z. This form needs one operation
// less than (x & y) | (~x & z).
#define F(x, y, z) (z ^ (x & (y ^ z)))
// The same choice with z deciding between x and y.
#define G(x, y, z) (y ^ (z & (x ^ y)))
#define H(x, y, z) (x ^ y ^ z)
#define I(x, y, z) (y ^ (x | ~z))
        for (int i = 0; i < 16; i += 4) {
            STEP(F, a, b, c, d, i, 7, i);
            STEP(F, d, a, b, c, i + 1, 12, i + 1);
            STEP(F, c, d, a, b, i + 2, 17, i + 2);
            STEP(F, b, c, d, a, i + 3, 22, i + 3);
        }
        for (int i = 16; i < 32; i += 4) {
            // Step i reads word (5 * i + 1) mod 16, with the added numbers written out for the
            // next three steps. Steps 16 to 19 read words 1, 6, 11 and 0.
            STEP(G, a, b, c, d, (5 * i + 1) & 15, 5, i);
            STEP(G, d, a, b, c, (5 * i + 6) & 15, 9, i + 1);
            STEP(G, c, d, a, b, (5 * i + 11) & 15, 14, i + 2);
            STEP(G, b, c, d, a, (5 * i + 16) & 15, 20, i + 3);
        }
        for (int i = 32; i < 48; i += 4) {
            // Here step i reads word (3 * i + 5) mod 16: steps 32 to 35 read 5, 8, 11 and 14.
            STEP(H, a, b, c, d, (3 * i + 5) & 15, 4, i);
            STEP(H, d, a, b, c, (3 * i + 8) & 15, 11, i + 1);
            STEP(H, c, d, a, b, (3 * i + 11) & 15, 16, i + 2);
            STEP(H, b, c, d, a, (3 * i + 14) & 15, 23, i + 3);
        }
        for (int i = 48; i < 64; i += 4) {
            // The last round reads word 7 * i mod 16: steps 48 to 51 read 0, 7, 14 and 5.
            STEP(I, a, b, c, d, (7 * i) & 15, 6, i);
            STEP(I, d, a, b, c, (7 * i + 7) & 15, 10, i + 1);
            STEP(I, c, d, a, b, (7 * i + 14) & 15, 15, i + 2);
            STEP(I, b, c, d, a, (7 * i + 21) & 15, 21, i + 3);
        }
#undef STEP
#undef F
#undef G
#undef H
#undef I
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
}

// ---- SHA-1 (FIPS 180-4) ----

// Rounds unrolled by five with the variables renamed instead of moved.
#define SHA1_W(t) (w[(t)&15] = rotl32(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1))
// Changes e and b alone. The value in e becomes the next round's a, which the caller expresses by
// shifting the names one place.
#define SHA1_R(a, b, c, d, e, f, k, wt)                                                                                \
    do {                                                                                                               \
        e += rotl32(a, 5) + (f) + (k) + (wt);                                                                          \
        b = rotl32(b, 30);                                                                                             \
    } while (0)
// The bitwise choice: b selects c or d.
#define SHA1_F1(b, c, d) (d ^ (b & (c ^ d)))
#define SHA1_F2(b, c, d) (b ^ c ^ d)
// The majority of b, c and d.
#define SHA1_F3(b, c, d) ((b & c) | (d & (b | c)))
// After five rounds each name is back in its own role, so the groups can follow one another and
// sit in a loop. W says how a message word is fetched, either straight from the block or computed
// by the schedule.
#define SHA1_FIVE(F, k, t, W)                                                                                          \
    SHA1_R(a, b, c, d, e, F(b, c, d), k, W(t));                                                                        \
    SHA1_R(e, a, b, c, d, F(a, b, c), k, W(t + 1));                                                                    \
    SHA1_R(d, e, a, b, c, F(e, a, b), k, W(t + 2));                                                                    \
    SHA1_R(c, d, e, a, b, F(d, e, a), k, W(t + 3));                                                                    \
    SHA1_R(b, c, d, e, a, F(c, d, e), k, W(t + 4))
// For the first 16 rounds, whose words come directly from the block.
#define SHA1_WD(t) w[t]

void sha1_blocks(uint32_t* h, const uint8_t* p, size_t count) {
    for (; count; --count, p += 64) {
        uint32_t w[16];
        // w starts as the block and then serves as a ring in which SHA1_W overwrites the oldest
        // word. Word 16 is made from slots 13, 8, 2 and 0 and replaces slot 0.
        for (int i = 0; i < 16; ++i) w[i] = load_be32(p + 4 * i);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        SHA1_FIVE(SHA1_F1, 0x5A827999u, 0, SHA1_WD);
        SHA1_FIVE(SHA1_F1, 0x5A827999u, 5, SHA1_WD);
        SHA1_FIVE(SHA1_F1, 0x5A827999u, 10, SHA1_WD);
        // Round 15 still reads the block while 16 to 19 need computed words, so this group is
        // written out. SHA1_W stores its result, so it has to run exactly once for each t, in
        // rising order.
        SHA1_R(a, b, c, d, e, SHA1_F1(b, c, d), 0x5A827999u, w[15]);
        SHA1_R(e, a, b, c, d, SHA1_F1(a, b, c), 0x5A827999u, SHA1_W(16));
        SHA1_R(d, e, a, b, c, SHA1_F1(e, a, b), 0x5A827999u, SHA1_W(17));
        SHA1_R(c, d, e, a, b, SHA1_F1(d, e, a), 0x5A827999u, SHA1_W(18));
        SHA1_R(b, c, d, e, a, SHA1_F1(c, d, e), 0x5A827999u, SHA1_W(19));
        for (int t = 20; t < 40; t += 5) {
            SHA1_FIVE(SHA1_F2, 0x6ED9EBA1u, t, SHA1_W);
        }
        for (int t = 40; t < 60; t += 5) {
            SHA1_FIVE(SHA1_F3, 0x8F1BBCDCu, t, SHA1_W);
        }
        // The same function as in rounds 20 to 39, with a different constant.
        for (int t = 60; t < 80; t += 5) {
            SHA1_FIVE(SHA1_F2, 0xCA62C1D6u, t, SHA1_W);
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
}
#undef SHA1_W
#undef SHA1_R
#undef SHA1_F1
#undef SHA1_F2
#undef SHA1_F3
#undef SHA1_FIVE
#undef SHA1_WD

// ---- SHA-224 / SHA-256 ----

constexpr uint32_t sha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Eight rounds per step with the variables renamed instead of moved; the message schedule is
// kept in a ring of 16 words.
#define SHA2_ROUND(a, b, c, d, e, f, g, h, k, wt, S0, S1)                                                              \
    do {                                                                                                               \
        auto t1_ = h + S1(e) + (g ^ (e & (f ^ g))) + (k) + (wt);                                                       \
        d += t1_;                                                                                                      \
        h = t1_ + S0(a) + ((a & b) | (c & (a | b)));                                                                   \
    } while (0)
// Eight rounds bring the eight names back to their roles. The last state variable is called hh
// because h is the pointer to the state in the functions that use this macro.
#define SHA2_EIGHT(K, t, W, S0, S1)                                                                                    \
    SHA2_ROUND(a, b, c, d, e, f, g, hh, K[t], W(t), S0, S1);                                                           \
    SHA2_ROUND(hh, a, b, c, d, e, f, g, K[t + 1], W(t + 1), S0, S1);                                                   \
    SHA2_ROUND(g, hh, a, b, c, d, e, f, K[t + 2], W(t + 2), S0, S1);                                                   \
    SHA2_ROUND(f, g, hh, a, b, c, d, e, K[t + 3], W(t + 3), S0, S1);                                                   \
    SHA2_ROUND(e, f, g, hh, a, b, c, d, K[t + 4], W(t + 4), S0, S1);                                                   \
    SHA2_ROUND(d, e, f, g, hh, a, b, c, K[t + 5], W(t + 5), S0, S1);                                                   \
    SHA2_ROUND(c, d, e, f, g, hh, a, b, K[t + 6], W(t + 6), S0, S1);                                                   \
    SHA2_ROUND(b, c, d, e, f, g, hh, a, K[t + 7], W(t + 7), S0, S1)
#define SHA2_WD(t) w[t]

// The two mixing functions of the rounds. The schedule's own pair, which ends in a plain shift
// instead of a third rotation, is written out in S256_W.
#define S256_0(x) (rotr32(x, 2) ^ rotr32(x, 13) ^ rotr32(x, 22))
#define S256_1(x) (rotr32(x, 6) ^ rotr32(x, 11) ^ rotr32(x, 25))
// Slot t & 15 still holds word t - 16, so += adds the other three terms to it. For t = 16 slots
// 14, 9 and 1 (words t - 2, t - 7 and t - 15) go into slot 0. As it modifies the ring, it may be
// evaluated just once per round, in order.
#define S256_W(t)                                                                                                      \
    (w[(t)&15] += (rotr32(w[((t) + 14) & 15], 17) ^ rotr32(w[((t) + 14) & 15], 19) ^ (w[((t) + 14) & 15] >> 10)) +     \
                  w[((t) + 9) & 15] +                                                                                  \
                  (rotr32(w[((t) + 1) & 15], 7) ^ rotr32(w[((t) + 1) & 15], 18) ^ (w[((t) + 1) & 15] >> 3)))

// Serves SHA-224 as well, which differs in its starting values and in the length of the digest.
void sha256_blocks(uint32_t* h, const uint8_t* p, size_t count) {
    for (; count; --count, p += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = load_be32(p + 4 * i);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        SHA2_EIGHT(sha256K, 0, SHA2_WD, S256_0, S256_1);
        SHA2_EIGHT(sha256K, 8, SHA2_WD, S256_0, S256_1);
        // 16 rounds have used the block itself; the remaining 48 compute their words as they go.
        for (int t = 16; t < 64; t += 8) {
            SHA2_EIGHT(sha256K, t, S256_W, S256_0, S256_1);
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }
}

// ---- SHA-384 / SHA-512 and the truncated forms ----

constexpr uint64_t sha512K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

#define S512_0(x) (rotr64(x, 28) ^ rotr64(x, 34) ^ rotr64(x, 39))
#define S512_1(x) (rotr64(x, 14) ^ rotr64(x, 18) ^ rotr64(x, 41))
// The same ring scheme as S256_W with the rotation counts for 64-bit words.
#define S512_W(t)                                                                                                      \
    (w[(t)&15] += (rotr64(w[((t) + 14) & 15], 19) ^ rotr64(w[((t) + 14) & 15], 61) ^ (w[((t) + 14) & 15] >> 6)) +      \
                  w[((t) + 9) & 15] +                                                                                  \
                  (rotr64(w[((t) + 1) & 15], 1) ^ rotr64(w[((t) + 1) & 15], 8) ^ (w[((t) + 1) & 15] >> 7)))

// Blocks are 128 bytes here, that is 16 words of 8 bytes, and there are 80 rounds instead of 64.
void sha512_blocks(uint64_t* h, const uint8_t* p, size_t count) {
    for (; count; --count, p += 128) {
        uint64_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = load_be64(p + 8 * i);
        uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        // The round macro is shared with SHA-256: its temporary is declared auto and so takes the
        // width of the words passed in.
        SHA2_EIGHT(sha512K, 0, SHA2_WD, S512_0, S512_1);
        SHA2_EIGHT(sha512K, 8, SHA2_WD, S512_0, S512_1);
        for (int t = 16; t < 80; t += 8) {
            SHA2_EIGHT(sha512K, t, S512_W, S512_0, S512_1);
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }
}
#undef SHA2_ROUND
#undef SHA2_EIGHT
#undef SHA2_WD
#undef S256_0
#undef S256_1
#undef S256_W
#undef S512_0
#undef S512_1
#undef S512_W

// MD4 and MD5 work with the first four words, SHA-1 with all five.
constexpr uint32_t initMd[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
// SHA-224 starts from values of its own, so its digest is not simply the beginning of a SHA-256
// digest.
constexpr uint32_t initSha224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                    0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
constexpr uint32_t initSha256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
constexpr uint64_t initSha384[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
                                    0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
constexpr uint64_t initSha512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                                    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
// The short forms of SHA-512 have separate starting values too, so the digest size alone does not
// identify the function.
constexpr uint64_t initSha512_224[8] = {0x8c3d37c819544da2, 0x73e1996689dcd4d6, 0x1dfab7ae32ff9c82, 0x679dd514582f9fcf,
                                        0x0f6d2b697bd44da8, 0x77e36f7304c48942, 0x3f9d85a86a1d36c8, 0x1112e6ad91d692a1};
constexpr uint64_t initSha512_256[8] = {0x22312194fc2bf72c, 0x9f555fa3c84c64c2, 0x2393b86b6f53b151, 0x963877195940eabd,
                                        0x96283ee2a88effe3, 0xbe5e1e2553863992, 0x2b0199fc2c85b8aa, 0x0eb72ddc81c52ca2};

} // namespace

// An unknown type gives 0 here and in digest_size instead of raising an assert as the members
// below do.
unsigned hash::block_size(uint32_t type) {
    return type < typeCount ? typeInfo[type].blockSize : 0;
}

unsigned hash::digest_size(uint32_t type) {
    return type < typeCount ? typeInfo[type].digestSize : 0;
}

void hash::init(uint32_t type) {
    if (type >= typeCount) RAISE_ASSERT("hash::init not implemented");
    type_ = type;
    switch (type) {
    // Leaves st_ untouched, which is enough because update and final return early for this type.
    case HASH_NONE:
        return;
    case HASH_MD4:
    case HASH_MD5:
    case HASH_SHA1:
        // Copies all five words for each of the three types. MD4 and MD5 neither change nor output
        // the fifth.
        std::memcpy(st_.s32.h, initMd, sizeof(initMd));
        break;
    case HASH_SHA224:
        std::memcpy(st_.s32.h, initSha224, sizeof(initSha224));
        break;
    case HASH_SHA256:
        std::memcpy(st_.s32.h, initSha256, sizeof(initSha256));
        break;
    default: {
        // Picks among the four types that remain, all with 64-bit words; the last alternative
        // stands for SHA-512/256.
        const uint64_t* iv = type == HASH_SHA384       ? initSha384
                             : type == HASH_SHA512     ? initSha512
                             : type == HASH_SHA512_224 ? initSha512_224
                                                       : initSha512_256;
        std::memcpy(st_.s64.h, iv, sizeof(st_.s64.h));
        st_.s64.bytes = 0;
        st_.s64.fill = 0;
        // final64 takes the length of its output from here.
        st_.s64.digestSize = typeInfo[type].digestSize;
        return;
    }
    }
    // Reached by the 32-bit types alone, as the 64-bit branch has returned by now.
    st_.s32.bytes = 0;
    st_.s32.fill = 0;
}

void hash::blocks32(const uint8_t* p, size_t count) {
    switch (type_) {
    case HASH_MD4:
        md4_blocks(st_.s32.h, p, count);
        break;
    case HASH_MD5:
        md5_blocks(st_.s32.h, p, count);
        break;
    case HASH_SHA1:
        // Both versions take and leave the state in the same form, so a message can pass through
        // either one.
        if (cpu_crypto_sha1())
            cpu_sha1_blocks(st_.s32.h, p, count);
        else
            sha1_blocks(st_.s32.h, p, count);
        break;
    default:
        // SHA-224 and SHA-256 end up here.
        sha256_blocks(st_.s32.h, p, count);
        break;
    }
}

// Between calls fill is 0 to 63: a block that becomes full is hashed at once. final32 counts on
// this when it appends its marker byte.
void hash::update32(const uint8_t* p, size_t length) {
    State32& s = st_.s32;
    s.bytes += length;
    if (s.fill) {
        // With 60 bytes waiting and 100 new ones, 4 complete the waiting block. Of the other 96,
        // 64 are hashed in place and 32 are kept.
        size_t take = 64 - s.fill;
        if (take > length) take = length;
        std::memcpy(s.block + s.fill, p, take);
        s.fill += uint32_t(take);
        p += take;
        length -= take;
        // The piece did not fill the block and has been stored completely, so nothing is left to
        // do.
        if (s.fill < 64) return;
        blocks32(s.block, 1);
        s.fill = 0;
    }
    if (length >= 64) {
        // Whole blocks are read from the caller's memory without being copied first.
        blocks32(p, length / 64);
        p += length & ~size_t(63);
        length &= 63;
    }
    if (length) {
        // Any waiting block has been used up at this point, so the remainder goes to the start of
        // the buffer.
        std::memcpy(s.block, p, length);
        s.fill = uint32_t(length);
    }
}

// Works like update32 with 128-byte blocks: 300 bytes into an empty buffer hash two blocks and
// keep 44 bytes, so fill stays within 0 to 127.
void hash::update64(const uint8_t* p, size_t length) {
    State64& s = st_.s64;
    s.bytes += length;
    if (s.fill) {
        size_t take = 128 - s.fill;
        if (take > length) take = length;
        std::memcpy(s.block + s.fill, p, take);
        s.fill += uint32_t(take);
        p += take;
        length -= take;
        if (s.fill < 128) return;
        sha512_blocks(s.h, s.block, 1);
        s.fill = 0;
    }
    if (length >= 128) {
        sha512_blocks(s.h, p, length / 128);
        p += length & ~size_t(127);
        length &= 127;
    }
    if (length) {
        std::memcpy(s.block, p, length);
        s.fill = uint32_t(length);
    }
}

void hash::update(const void* data, size_t length) {
    if (type_ >= typeCount) RAISE_ASSERT("hash::update not implemented");
    // Returning on length 0 means data is not looked at then and may be null.
    if (type_ == HASH_NONE || length == 0) return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Relies on the numbering: types up to HASH_SHA256 have 64-byte blocks and 32-bit words, those
    // above it 128-byte blocks and 64-bit words. A new type has to be placed on the matching side.
    if (type_ <= HASH_SHA256)
        update32(p, length);
    else
        update64(p, length);
}

void hash::final32(uint8_t* out) {
    State32& s = st_.s32;
    // Taken from the message bytes alone: the padding below goes to blocks32 directly and does not
    // pass through update32, which would count it.
    uint64_t bits = s.bytes * 8;
    // At most 63 bytes are waiting, so there is room for the marker in any case.
    s.block[s.fill++] = 0x80;
    // The last 8 bytes of the final block are needed for the length. A 55-byte message just fits
    // with its marker; 56 bytes bring fill to 57, so this block is closed with zeros and the
    // length goes into another.
    if (s.fill > 56) {
        std::memset(s.block + s.fill, 0, 64 - s.fill);
        blocks32(s.block, 1);
        s.fill = 0;
    }
    std::memset(s.block + s.fill, 0, 56 - s.fill);
    // The MD types store both the length and the digest with the low byte first, the SHA types
    // with the high byte first.
    bool littleEndian = type_ == HASH_MD4 || type_ == HASH_MD5;
    if (littleEndian) {
        store_le32(s.block + 56, uint32_t(bits));
        store_le32(s.block + 60, uint32_t(bits >> 32));
    } else {
        store_be64(s.block + 56, bits);
    }
    blocks32(s.block, 1);
    // SHA-224 writes 7 of its 8 state words and the MD types write 4. out must hold digest_size
    // bytes.
    unsigned words = typeInfo[type_].digestSize / 4;
    for (unsigned i = 0; i < words; ++i) {
        if (littleEndian)
            store_le32(out + 4 * i, s.h[i]);
        else
            store_be32(out + 4 * i, s.h[i]);
    }
}

void hash::final64(uint8_t* out) {
    State64& s = st_.s64;
    s.block[s.fill++] = 0x80;
    // The length field takes 16 bytes here, so the limit is 112: a message of 111 bytes still fits
    // in one block, 112 bytes need a second.
    if (s.fill > 112) {
        std::memset(s.block + s.fill, 0, 128 - s.fill);
        sha512_blocks(s.h, s.block, 1);
        s.fill = 0;
    }
    std::memset(s.block + s.fill, 0, 112 - s.fill);
    // Multiplying the byte count by 8 pushes its top three bits out of 64; the shift by 61 saves
    // them in the high half.
    store_be64(s.block + 112, s.bytes >> 61); // high half of the 128-bit bit count
    store_be64(s.block + 120, s.bytes << 3);
    sha512_blocks(s.h, s.block, 1);
    // The whole state is written out first and cut afterwards, because a 28-byte digest ends in
    // the middle of its fourth 8-byte word.
    uint8_t full[64];
    for (unsigned i = 0; i < 8; ++i) store_be64(full + 8 * i, s.h[i]);
    std::memcpy(out, full, s.digestSize);
}

void hash::final(void* out) {
    if (type_ >= typeCount) RAISE_ASSERT("hash::Final not implemented");
    // For HASH_NONE nothing is written to out.
    if (type_ == HASH_NONE) return;
    uint8_t* o = static_cast<uint8_t*>(out);
    if (type_ <= HASH_SHA256)
        final32(o);
    else
        final64(o);
}

unsigned hash::size() const {
    // Unlike the lookup by type number above, an object whose type_ lies outside the table raises
    // an assert here. HASH_NONE passes and gives 0.
    if (type_ >= typeCount) RAISE_ASSERT("hash not initialized");
    return typeInfo[type_].digestSize;
}
