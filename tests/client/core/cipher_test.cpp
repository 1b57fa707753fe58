#include "client/core/cipher.h"
#include "tests/support/bytes_text.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes evp(const EVP_CIPHER* cipher, const Bytes& key, const uint8_t* iv, const Bytes& in, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EXPECT_EQ(EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv, encrypt ? 1 : 0), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(in.size() + 32);
    int n = 0, m = 0;
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &m), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n + m));
    return out;
}

const EVP_CIPHER* evp_aes_ecb(size_t keyBytes) {
    return keyBytes == 16 ? EVP_aes_128_ecb() : keyBytes == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
}
const EVP_CIPHER* evp_aes_ctr(size_t keyBytes) {
    return keyBytes == 16 ? EVP_aes_128_ctr() : keyBytes == 24 ? EVP_aes_192_ctr() : EVP_aes_256_ctr();
}

// FIPS-197 appendices B and C.
TEST(CipherAes, Fips197Vectors) {
    struct Case {
        const char *key, *plain, *cipher;
    } cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const Case& c : cases) {
        Bytes key = kolt_test::Unhex(c.key), plain = kolt_test::Unhex(c.plain);
        SCOPED_TRACE(c.key);
        Cipher enc, dec;
        enc.Init(CHIPHER_AES, key.data(), key.size(), true);
        dec.Init(CHIPHER_AES, key.data(), key.size(), false);
        uint8_t out[16], back[16];
        enc.Block(plain.data(), out);
        EXPECT_EQ(kolt_test::Hex(out, 16), c.cipher);
        dec.Block(out, back);
        EXPECT_EQ(kolt_test::Hex(back, 16), c.plain);
        // in place
        memcpy(back, plain.data(), 16);
        enc.Block(back, back);
        EXPECT_EQ(kolt_test::Hex(back, 16), c.cipher);
    }
}

TEST(CipherAes, KeyLengthInBytesOrBits) {
    std::mt19937 rng(1);
    const size_t lengths[][2] = {{16, 128}, {24, 192}, {32, 256}};
    for (auto [bytes, bits] : lengths) {
        Bytes key = kolt_test::RandomBytes(rng, bytes), block = kolt_test::RandomBytes(rng, 16);
        Cipher a, b;
        a.Init(CHIPHER_AES, key.data(), bytes, true);
        b.Init(CHIPHER_AES, key.data(), bits, true);
        uint8_t x[16], y[16];
        a.Block(block.data(), x);
        b.Block(block.data(), y);
        EXPECT_EQ(kolt_test::Hex(x, 16), kolt_test::Hex(y, 16)) << bytes;
    }
}

TEST(CipherAes, EcbBuffersMatchOpenSSL) {
    std::mt19937 rng(2);
    for (size_t keyBytes : {16, 24, 32}) {
        for (int round = 0; round < 10; ++round) {
            Bytes key = kolt_test::RandomBytes(rng, keyBytes);
            Bytes plain = kolt_test::RandomBytes(rng, 16 * (rng() % 40));
            Cipher enc, dec;
            enc.Init(CHIPHER_AES, key.data(), keyBytes, true);
            dec.Init(CHIPHER_AES, key.data(), keyBytes, false);
            Bytes out(plain.size()), back(plain.size());
            enc.Crypt(plain.data(), out.data(), plain.size());
            ASSERT_EQ(kolt_test::Hex(out), kolt_test::Hex(evp(evp_aes_ecb(keyBytes), key, nullptr, plain, true)));
            dec.Crypt(out.data(), back.data(), out.size());
            ASSERT_EQ(back, plain);
        }
    }
}

// The key stream of counter mode continues across calls, so any split gives the result of one
// call, and both equal OpenSSL's aes-ctr with the counter block as IV.
TEST(CipherAes, CounterModeSplitsMatchOneCallAndOpenSSL) {
    std::mt19937 rng(3);
    for (size_t keyBytes : {16, 24, 32}) {
        for (int round = 0; round < 40; ++round) {
            Bytes key = kolt_test::RandomBytes(rng, keyBytes);
            Bytes iv = kolt_test::RandomBytes(rng, 16);
            if (round % 4 == 0) memset(iv.data() + 8, 0xff, 8); // carries into the upper half
            Bytes plain = kolt_test::RandomBytes(rng, rng() % 1500);
            Bytes expected = evp(evp_aes_ctr(keyBytes), key, iv.data(), plain, true);

            Cipher one;
            one.Init(CHIPHER_AES, key.data(), keyBytes, true);
            uint8_t counter[16];
            memcpy(counter, iv.data(), 16);
            Bytes out(plain.size());
            one.CtrCrypt(plain.data(), out.data(), plain.size(), counter);
            ASSERT_EQ(kolt_test::Hex(out), kolt_test::Hex(expected));

            Cipher split;
            split.Init(CHIPHER_AES, key.data(), keyBytes, false); // the direction does not matter
            memcpy(counter, iv.data(), 16);
            Bytes pieces(plain.size());
            size_t pos = 0;
            while (pos < plain.size()) {
                size_t n = rng() % 3 ? rng() % 40 : rng() % 300;
                if (n > plain.size() - pos) n = plain.size() - pos;
                split.CtrCrypt(plain.data() + pos, pieces.data() + pos, n, counter);
                pos += n;
            }
            ASSERT_EQ(kolt_test::Hex(pieces), kolt_test::Hex(expected))
                << "key " << keyBytes << " length " << plain.size();
        }
    }
}

TEST(CipherAes, CounterModeFortyBytesInThreePieces) {
    std::mt19937 rng(4);
    Bytes key = kolt_test::RandomBytes(rng, 16), plain = kolt_test::RandomBytes(rng, 48);
    uint8_t iv[16] = {};
    iv[15] = 0x10;

    Cipher a;
    a.Init(CHIPHER_AES, key.data(), 16, true);
    uint8_t counterA[16];
    memcpy(counterA, iv, 16);
    uint8_t one[48];
    a.CtrCrypt(plain.data(), one, 40, counterA);
    EXPECT_EQ(counterA[15], 0x12) << "two whole blocks advance the counter by 2";
    EXPECT_EQ(memcmp(counterA, iv, 15), 0);
    // The position is 8: the next 8 bytes finish the third key-stream block.
    a.CtrCrypt(plain.data() + 40, one + 40, 8, counterA);
    EXPECT_EQ(counterA[15], 0x12);

    Cipher b;
    b.Init(CHIPHER_AES, key.data(), 16, true);
    uint8_t counterB[16];
    memcpy(counterB, iv, 16);
    uint8_t three[40];
    b.CtrCrypt(plain.data(), three, 7, counterB);
    b.CtrCrypt(plain.data() + 7, three + 7, 20, counterB);
    b.CtrCrypt(plain.data() + 27, three + 27, 13, counterB);
    EXPECT_EQ(kolt_test::Hex(three, 40), kolt_test::Hex(one, 40));
    EXPECT_EQ(memcmp(counterA, counterB, 16), 0);

    Bytes all(plain.begin(), plain.end());
    EXPECT_EQ(kolt_test::Hex(one, 48), kolt_test::Hex(evp(EVP_aes_128_ctr(), key, iv, all, true)));
}

TEST(CipherAes, CounterWrapsAt128Bits) {
    std::mt19937 rng(5);
    Bytes key = kolt_test::RandomBytes(rng, 32);
    struct Case {
        const char *before, *after;
    } cases[] = {
        {"000000000000000000000000000001ff", "00000000000000000000000000000200"},
        {"0000000000000000ffffffffffffffff", "00000000000000010000000000000000"},
        {"ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000"},
    };
    for (const Case& c : cases) {
        Bytes iv = kolt_test::Unhex(c.before);
        Cipher aes;
        aes.Init(CHIPHER_AES, key.data(), 32, true);
        uint8_t counter[16];
        memcpy(counter, iv.data(), 16);
        Bytes plain = kolt_test::RandomBytes(rng, 32), out(32);
        aes.CtrCrypt(plain.data(), out.data(), 16, counter);
        EXPECT_EQ(kolt_test::Hex(counter, 16), c.after);
        aes.CtrCrypt(plain.data() + 16, out.data() + 16, 16, counter);
        EXPECT_EQ(kolt_test::Hex(out), kolt_test::Hex(evp(EVP_aes_256_ctr(), key, iv.data(), plain, true))) << c.before;
    }
}

TEST(CipherAes, ResetStartsFreshBlockFromCounter) {
    std::mt19937 rng(6);
    Bytes key = kolt_test::RandomBytes(rng, 16), plain = kolt_test::RandomBytes(rng, 16);
    uint8_t iv[16];
    for (auto& b : iv) b = uint8_t(rng());

    Cipher aes;
    aes.Init(CHIPHER_AES, key.data(), 16, true);
    uint8_t counter[16];
    memcpy(counter, iv, 16);
    uint8_t scratch[5];
    aes.CtrCrypt(plain.data(), scratch, 5, counter); // partial block: counter unchanged
    EXPECT_EQ(memcmp(counter, iv, 16), 0);
    aes.Reset();
    uint8_t out[16];
    aes.CtrCrypt(plain.data(), out, 16, counter);
    EXPECT_EQ(kolt_test::Hex(out, 16), kolt_test::Hex(evp(EVP_aes_128_ctr(), key, iv, plain, true)));
}

// Classic DES example, and the two halves of the LAN Manager hash of "password", whose keys are
// seven bytes each.
TEST(CipherDes, PublishedVectors) {
    Bytes key = kolt_test::Unhex("133457799bbcdff1"), plain = kolt_test::Unhex("0123456789abcdef");
    Cipher enc, dec;
    enc.Init(CHIPHER_DES, key.data(), 8, true);
    dec.Init(CHIPHER_DES, key.data(), 8, false);
    uint8_t out[8], back[8];
    enc.Block(plain.data(), out);
    EXPECT_EQ(kolt_test::Hex(out, 8), "85e813540f0ab405");
    dec.Block(out, back);
    EXPECT_EQ(kolt_test::Hex(back, 8), "0123456789abcdef");

    const uint8_t magic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
    const uint8_t first[7] = {'P', 'A', 'S', 'S', 'W', 'O', 'R'}, second[7] = {'D', 0, 0, 0, 0, 0, 0};
    Cipher lm;
    lm.Init(CHIPHER_DES, first, 7, true, true);
    lm.Block(magic, out);
    EXPECT_EQ(kolt_test::Hex(out, 8), "e52cac67419a9a22");
    lm.Init(CHIPHER_DES, second, 7, true, true);
    lm.Block(magic, out);
    EXPECT_EQ(kolt_test::Hex(out, 8), "4a3b108f3fa6cb6d");
}

// Spreads 56 key bits over eight bytes bit by bit, then sets odd parity in the low bit.
Bytes spread_with_parity(const uint8_t* k7) {
    Bytes k8(8, 0);
    for (int bit = 0; bit < 56; ++bit) {
        int v = (k7[bit / 8] >> (7 - bit % 8)) & 1;
        k8[bit / 7] |= uint8_t(v << (7 - bit % 7));
    }
    for (auto& b : k8) {
        int ones = __builtin_popcount(b >> 1);
        b = uint8_t((b & 0xfe) | (ones % 2 == 0 ? 1 : 0));
    }
    return k8;
}

TEST(CipherDes, SevenByteKeyEqualsEightByteKeyWithParity) {
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        Bytes k7 = kolt_test::RandomBytes(rng, 7), block = kolt_test::RandomBytes(rng, 8);
        Bytes k8 = spread_with_parity(k7.data());
        Bytes k8badParity = k8;
        for (auto& b : k8badParity) b ^= 1;
        for (bool encrypt : {true, false}) {
            Cipher a, b, c;
            a.Init(CHIPHER_DES, k7.data(), 7, encrypt, true);
            b.Init(CHIPHER_DES, k8.data(), 8, encrypt);
            c.Init(CHIPHER_DES, k8badParity.data(), 8, encrypt);
            uint8_t x[8], y[8], z[8];
            a.Block(block.data(), x);
            b.Block(block.data(), y);
            c.Block(block.data(), z);
            ASSERT_EQ(kolt_test::Hex(x, 8), kolt_test::Hex(y, 8));
            ASSERT_EQ(kolt_test::Hex(z, 8), kolt_test::Hex(y, 8)) << "parity bits are set by Init";
        }
    }
}

TEST(CipherDes, WeakKeysAreAccepted) {
    Bytes weak = kolt_test::Unhex("0101010101010101"), plain = kolt_test::Unhex("0123456789abcdef");
    Cipher enc;
    enc.Init(CHIPHER_DES, weak.data(), 8, true);
    uint8_t once[8], twice[8];
    enc.Block(plain.data(), once);
    enc.Block(once, twice); // a weak key's encryption is its own inverse
    EXPECT_EQ(kolt_test::Hex(twice, 8), kolt_test::Hex(plain));
}

TEST(CipherRc4, PublishedVectorsAndContinuingStream) {
    struct Case {
        const char *key, *plain, *cipher;
    } cases[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "45a01f645fc35b383552544b9bf5"},
    };
    for (const Case& c : cases) {
        size_t n = strlen(c.plain);
        Cipher whole, pieces;
        whole.Init(CHIPHER_RC4, c.key, strlen(c.key), true);
        pieces.Init(CHIPHER_RC4, c.key, strlen(c.key), false);
        Bytes out(n), out2(n);
        whole.Crypt(c.plain, out.data(), n);
        EXPECT_EQ(kolt_test::Hex(out), c.cipher);
        pieces.Crypt(c.plain, out2.data(), 2);
        pieces.Crypt(c.plain + 2, out2.data() + 2, n - 2);
        EXPECT_EQ(kolt_test::Hex(out2), c.cipher);
    }
}

TEST(CipherDeathTest, WrongUseAsserts) {
    const uint8_t key[32] = {};
    uint8_t block[32] = {}, counter[16] = {};
    EXPECT_DEATH(
        {
            Cipher c;
            c.Init(CHIPHER_AES, key, 20, true);
        },
        "unsupported keyLen");
    EXPECT_DEATH(
        {
            Cipher c;
            c.Init(6, key, 16, true);
        },
        "unsupported cipher");
    // The RC4 key schedule cycles through the key bytes: without any it would read past the key.
    EXPECT_DEATH(
        {
            Cipher c;
            c.Init(CHIPHER_RC4, key, 0, true);
        },
        "Cipher::Init\\(CHIPHER_RC4\\): empty key");
    EXPECT_DEATH(
        {
            Cipher c;
            c.Init(CHIPHER_AES, key, 16, true);
            c.Crypt(block, block, 20);
        },
        "not a multipe of the AES block size");
    EXPECT_DEATH(
        {
            Cipher c;
            c.Init(CHIPHER_RC4, key, 16, true);
            c.Block(block, block);
        },
        "Not implemented for cipher");
    EXPECT_DEATH(
        {
            Cipher c;
            c.Init(CHIPHER_3DES, key, 24, true);
            c.Block(block, block);
        },
        "Not implemented for cipher");
    EXPECT_DEATH(
        {
            Cipher c;
            c.Init(CHIPHER_RC2, key, 5, true);
            c.Crypt(block, block, 8);
        },
        "Not implemented for cipher");
    EXPECT_DEATH(
        {
            Cipher c;
            c.Init(CHIPHER_DES, key, 8, true);
            c.CtrCrypt(block, block, 8, counter);
        },
        "Not implemented for cipher");
}

} // namespace
