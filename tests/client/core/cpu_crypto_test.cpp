#include "client/core/cpu_crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "client/core/cipher.h"
#include "client/core/hash.h"
#include "tests/support/bytes_text.h"

// AES counter mode and SHA-1 on both paths: the processor's instructions and the portable code.
namespace {

using Bytes = std::vector<uint8_t>;

Bytes evp_ctr(const Bytes& key, const Bytes& iv, const Bytes& in) {
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ctr()
                               : key.size() == 24 ? EVP_aes_192_ctr()
                                                  : EVP_aes_256_ctr();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data()), 1);
    Bytes out(in.size() + 16);
    int n = 0, m = 0;
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), int(in.size())), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n, &m), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n + m));
    return out;
}

Bytes evp_sha1(const Bytes& in) {
    Bytes out(20);
    unsigned n = 0;
    EXPECT_EQ(EVP_Digest(in.data(), in.size(), out.data(), &n, EVP_sha1(), nullptr), 1);
    return out;
}

// Counter mode over the pieces given, from one counter buffer.
Bytes ours_ctr(const Bytes& key, Bytes counter, const Bytes& in, const std::vector<size_t>& pieces) {
    Cipher c;
    c.Init(CHIPHER_AES, key.data(), key.size(), true);
    Bytes out(in.size());
    size_t at = 0;
    for (size_t piece : pieces) {
        c.CtrCrypt(in.data() + at, out.data() + at, piece, counter.data());
        at += piece;
    }
    c.CtrCrypt(in.data() + at, out.data() + at, in.size() - at, counter.data());
    return out;
}

Bytes ours_sha1(const Bytes& in, const std::vector<size_t>& pieces) {
    hash h;
    h.init(HASH_SHA1);
    size_t at = 0;
    for (size_t piece : pieces) {
        piece = std::min(piece, in.size() - at);
        h.update(in.data() + at, piece);
        at += piece;
    }
    h.update(in.data() + at, in.size() - at);
    Bytes out(20);
    h.final(out.data());
    return out;
}

// Pieces that add up to at most n.
std::vector<size_t> random_split(std::mt19937& rng, size_t n) {
    std::vector<size_t> pieces;
    size_t left = n;
    while (left && rng() % 3) {
        size_t piece = rng() % (left + 1);
        pieces.push_back(piece);
        left -= piece;
    }
    return pieces;
}

class CpuCryptoTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        portable_ = GetParam();
        if (!portable_ && !(cpu_has_aes() && cpu_has_sha1())) GTEST_SKIP() << "no AES and SHA instructions here";
        cpu_crypto_force_portable(portable_);
        ASSERT_EQ(cpu_crypto_aes(), !portable_);
        ASSERT_EQ(cpu_crypto_sha1(), !portable_);
    }
    void TearDown() override { cpu_crypto_force_portable(false); }

    bool portable_ = false;
};

TEST_P(CpuCryptoTest, Fips197BlocksAsCounterKeyStream) {
    // The key stream of counter mode is the encryption of the counter block.
    struct Case {
        const char* key;
        const char* cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            ours_ctr(kolt_test::Unhex(c.key), kolt_test::Unhex("00112233445566778899aabbccddeeff"), Bytes(16), {}),
            kolt_test::Unhex(c.cipher))
            << c.key;
}

TEST_P(CpuCryptoTest, Sp80038aCounterVectors) {
    const Bytes plain = kolt_test::Unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                         "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const Bytes counter = kolt_test::Unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    struct Case {
        const char* key;
        const char* cipher;
    } cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
                                             "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
         "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
         "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ours_ctr(kolt_test::Unhex(c.key), counter, plain, {}), kolt_test::Unhex(c.cipher)) << c.key;
        EXPECT_EQ(ours_ctr(kolt_test::Unhex(c.key), counter, plain, {5, 16, 20}), kolt_test::Unhex(c.cipher))
            << c.key << " in pieces";
    }
}

TEST_P(CpuCryptoTest, CounterModeMatchesEvpAtRandomLengths) {
    std::mt19937 rng(GetParam() ? 101 : 202);
    for (int round = 0; round < 300; round++) {
        size_t keyBytes = 16 + 8 * (rng() % 3);
        Bytes key = kolt_test::RandomBytes(rng, keyBytes);
        Bytes iv = kolt_test::RandomBytes(rng, 16);
        if (round % 10 == 0) // the low half about to carry into the high half, or all 128 bits
            for (size_t i = round % 20 ? 8 : 0; i < 16; i++) iv[i] = 0xff;
        Bytes in = kolt_test::RandomBytes(rng, rng() % 4097);
        EXPECT_EQ(ours_ctr(key, iv, in, random_split(rng, in.size())), evp_ctr(key, iv, in))
            << "length " << in.size() << " key " << keyBytes;
    }
}

TEST_P(CpuCryptoTest, CounterBufferAdvancesAsThePortableCode) {
    // What the counter holds after a call decides the next call's key stream; both paths agree.
    std::mt19937 rng(5);
    Bytes key = kolt_test::RandomBytes(rng, 16);
    for (size_t length : {size_t(0), size_t(15), size_t(16), size_t(127), size_t(128), size_t(129), size_t(1000)}) {
        Bytes counter = kolt_test::Unhex("00000000000000fffffffffffffffffe");
        Cipher c;
        c.Init(CHIPHER_AES, key.data(), key.size(), true);
        Bytes data(length);
        c.CtrCrypt(data.data(), data.data(), length, counter.data());
        Bytes expected = kolt_test::Unhex("00000000000000fffffffffffffffffe");
        for (size_t b = 0; b < length / 16; b++)
            for (int i = 15; i >= 0; --i)
                if (++expected[size_t(i)]) break;
        EXPECT_EQ(counter, expected) << length;
    }
}

TEST_P(CpuCryptoTest, Fips180Sha1Vectors) {
    struct Case {
        std::string message;
        const char* digest;
    } cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases) {
        Bytes message(c.message.begin(), c.message.end());
        EXPECT_EQ(ours_sha1(message, {}), kolt_test::Unhex(c.digest)) << c.message.size();
        EXPECT_EQ(ours_sha1(message, {1, 63, 64}), kolt_test::Unhex(c.digest)) << c.message.size() << " in pieces";
    }
}

TEST_P(CpuCryptoTest, Sha1MatchesEvpAtRandomLengths) {
    std::mt19937 rng(GetParam() ? 303 : 404);
    for (int round = 0; round < 300; round++) {
        Bytes in = kolt_test::RandomBytes(rng, rng() % 4097);
        EXPECT_EQ(ours_sha1(in, random_split(rng, in.size())), evp_sha1(in)) << "length " << in.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, CpuCryptoTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Portable" : "Instructions";
                         });

TEST(CpuCryptoFeatures, ThisMachineUsesTheInstructions) {
    // The machines we build and test on have them; without them the dispatched path is untested.
    if (!cpu_has_aes() || !cpu_has_sha1()) GTEST_SKIP() << "no AES and SHA instructions here";
    EXPECT_TRUE(cpu_crypto_aes());
    EXPECT_TRUE(cpu_crypto_sha1());
}

} // namespace
