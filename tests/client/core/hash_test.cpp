/*
 * Checks the hash and hmac classes against published digests and against OpenSSL, comparing
 * results as hex text. Each object is driven in the order init, any number of update calls, final,
 * and the digest length comes from size() or from hash::digest_size. The helpers digest and mac
 * run that sequence in one go, so the fixed tables need only a type, an input and an expected
 * string. The random tests cut the same input into uneven pieces and expect the result OpenSSL
 * gives for the whole. The remaining tests pin the edges: type zero, an object that was not
 * started, reuse after final, copying, and an unknown type.
 */
#include "client/core/hash.h"
#include "client/core/hmac.h"
#include "tests/support/bytes_text.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The 64-byte buffer fits the longest digest here, SHA-512. size() is read after final, so this
// also relies on final leaving the type in place.
std::string digest(uint32_t type, const std::string& data) {
    hash h;
    h.init(type);
    h.update(data.data(), data.size());
    uint8_t out[64];
    h.final(out);
    return kolt_test::Hex(out, h.size());
}

// MD4 lives in OpenSSL's legacy provider.
const EVP_MD* openssl_md(uint32_t type) {
    // The static initialiser loads the providers once per process. Loading any provider explicitly
    // stops OpenSSL from loading the default one by itself, so without the second call the SHA
    // types could not be fetched.
    static const bool loaded = OSSL_PROVIDER_load(nullptr, "legacy") && OSSL_PROVIDER_load(nullptr, "default");
    EXPECT_TRUE(loaded);
    // Indexed by the type value, so the order must follow the HASH_ constants. Slot 0 stands for
    // HASH_NONE and has no name; callers start at HASH_MD4.
    static const char* names[] = {nullptr,  "MD4",    "MD5",    "SHA1",       "SHA224",
                                  "SHA256", "SHA384", "SHA512", "SHA512-224", "SHA512-256"};
    // Each algorithm is fetched on first use and kept until the process ends, so the returned
    // pointer stays valid for callers. A failed fetch leaves the slot null, which the callers
    // assert on, and the next call tries again.
    static EVP_MD* mds[10] = {};
    if (!mds[type]) mds[type] = EVP_MD_fetch(nullptr, names[type], nullptr);
    return mds[type];
}

// The expected digest is hex text and is compared by content, because digest() returns a
// std::string. Its letter case must therefore match what kolt_test::Hex produces.
struct Vector {
    uint32_t type;
    std::string input;
    const char* expected;
};

// These strings must stay above the table that copies them, since globals in one source file are
// initialised in order of definition. A million bytes is exactly 15625 blocks of 64, so the
// padding needs a block of its own.
const std::string million_a(1000000, 'a');
const std::string digits80 = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
// 56 bytes: the 0x80 marker and the 8-byte length no longer fit in the same 64-byte block (56 + 1
// + 8 = 65), which forces a second one. abc896 does the same for 128-byte blocks with a 16-byte
// length: 112 + 1 + 16 = 129.
const std::string abc448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string abc896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
    "mnopqrstnopqrstu";

// RFC 1320, RFC 1321, FIPS 180-4 examples.
const Vector vectors[] = {
    {HASH_MD4, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {HASH_MD4, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
    {HASH_MD4, "message digest", "d9130a8164549fe818874806e1c7014b"},
    {HASH_MD4, digits80, "e33b4ddc9c38f2199c3e7b164fcc0536"},
    {HASH_MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {HASH_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {HASH_MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {HASH_MD5, digits80, "57edf4a22be3c955ac49da2e2107b67a"},
    {HASH_SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {HASH_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {HASH_SHA1, abc448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {HASH_SHA1, million_a, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {HASH_SHA224, "", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
    {HASH_SHA224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {HASH_SHA224, abc448, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
    {HASH_SHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {HASH_SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {HASH_SHA256, abc448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {HASH_SHA256, million_a, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {HASH_SHA384, "",
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {HASH_SHA384, "abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {HASH_SHA384, abc896,
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
    {HASH_SHA512, "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a8"
     "1a538327af927da3e"},
    {HASH_SHA512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80"
     "e2a9ac94fa54ca49f"},
    {HASH_SHA512, abc896,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd265"
     "45e96e55b874be909"},
    {HASH_SHA512_224, "", "6ed0dd02806fa89e25de060c19d3ac86cabb87d6a0ddd05c333b84f4"},
    {HASH_SHA512_224, "abc", "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa"},
    {HASH_SHA512_256, "", "c672b8d1ef56ed28ab87c3622c5114069bdd3ad7b8f9737498d0c01ecef0967a"},
    {HASH_SHA512_256, "abc", "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
};

TEST(Hash, PublishedVectors) {
    for (const Vector& v : vectors) {
        // Reports the input's length instead of its text, so a failure on the million-byte rows
        // stays readable.
        SCOPED_TRACE(testing::Message() << "type " << v.type << " input length " << v.input.size());
        EXPECT_EQ(digest(v.type, v.input), v.expected);
    }
}

TEST(Hash, AbcInThreeUpdatesEqualsOne) {
    for (uint32_t type = HASH_MD4; type <= HASH_SHA512_256; ++type) {
        hash h;
        h.init(type);
        h.update("a", 1);
        h.update("b", 1);
        // An empty update in mid-stream must leave both the buffered bytes and the running length
        // unchanged.
        h.update("", 0);
        h.update("c", 1);
        uint8_t out[64];
        h.final(out);
        EXPECT_EQ(kolt_test::Hex(out, h.size()), digest(type, "abc")) << "type " << type;
    }
}

TEST(Hash, SizesPerType) {
    // Indexed by type. The two truncated SHA-512 variants report their shortened lengths, 28 and
    // 32, not 64.
    const unsigned expected[] = {0, 16, 16, 20, 28, 32, 48, 64, 28, 32};
    for (uint32_t type = 0; type <= 9; ++type) {
        hash h;
        h.init(type);
        EXPECT_EQ(h.size(), expected[type]) << "type " << type;
    }
    // An object that has not seen init must already report size 0 rather than an indeterminate
    // value.
    hash fresh;
    EXPECT_EQ(fresh.size(), 0u);
}

TEST(Hash, TypeZeroWritesNothing) {
    hash h;
    h.init(HASH_NONE);
    h.update("abc", 3);
    uint8_t out[64];
    // The fill pattern makes a stray write visible: final on type zero must leave all 64 bytes as
    // they were.
    memset(out, 0xA5, sizeof(out));
    h.final(out);
    for (uint8_t b : out) ASSERT_EQ(b, 0xA5);
}

// Nothing of the first message may survive the second init, neither buffered bytes nor length, or
// the digest would differ from that of a plain "abc".
TEST(Hash, ReinitAfterFinalStartsOver) {
    hash h;
    h.init(HASH_SHA256);
    h.update("garbage", 7);
    uint8_t out[32];
    h.final(out);
    h.init(HASH_SHA256);
    h.update("abc", 3);
    h.final(out);
    EXPECT_EQ(kolt_test::Hex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Random lengths around block boundaries and random split points, against OpenSSL.
TEST(Hash, MatchesOpenSSLAtRandomLengthsAndSplits) {
    // A fixed seed gives the same data, lengths and splits on every run, so a failure can be
    // reproduced.
    std::mt19937 rng(12345);
    std::vector<uint8_t> data(5000);
    for (auto& b : data) b = uint8_t(rng());
    for (uint32_t type = HASH_MD4; type <= HASH_SHA512_256; ++type) {
        const EVP_MD* md = openssl_md(type);
        ASSERT_NE(md, nullptr) << "type " << type;
        for (int round = 0; round < 60; ++round) {
            // The first twenty rounds step through 0, 13, 26 up to 247, which covers the empty
            // input and lengths on both sides of 64 and 128. Later rounds draw from 0 to 4999.
            size_t length = round < 20 ? size_t(round * 13 % 260) : rng() % data.size();
            uint8_t expected[64];
            unsigned expectedLength = 0;
            ASSERT_EQ(EVP_Digest(data.data(), length, expected, &expectedLength, md, nullptr), 1);

            hash h;
            h.init(type);
            size_t pos = 0;
            while (pos < length) {
                // About one draw in three may reach 299 bytes and span several blocks; the others
                // stay at 16 or less and fill a block bit by bit. A piece of 0 is possible and
                // just repeats the loop.
                size_t piece = rng() % 3 == 0 ? rng() % 300 : rng() % 17;
                // Trims the last piece to what is left: at position 250 of 260, a draw of 40
                // becomes 10. Otherwise bytes beyond the chosen length would be hashed.
                if (piece > length - pos) piece = length - pos;
                h.update(data.data() + pos, piece);
                pos += piece;
            }
            uint8_t out[64];
            h.final(out);
            ASSERT_EQ(h.size(), expectedLength);
            ASSERT_EQ(kolt_test::Hex(out, h.size()), kolt_test::Hex(expected, expectedLength))
                << "type " << type << " length " << length;
        }
    }
}

TEST(Hash, CopyContinuesIndependently) {
    hash a;
    a.init(HASH_SHA1);
    a.update("ab", 2);
    // The copy is taken with "ab" pending in an unfinished block. Both objects must own that
    // state, so that one ends as "abc" and the other as "abx".
    hash b = a;
    a.update("c", 1);
    b.update("x", 1);
    uint8_t outA[20], outB[20];
    a.final(outA);
    b.final(outB);
    EXPECT_EQ(kolt_test::Hex(outA, 20), digest(HASH_SHA1, "abc"));
    EXPECT_EQ(kolt_test::Hex(outB, 20), digest(HASH_SHA1, "abx"));
}

// Type 10 is the first value after HASH_SHA512_256. EXPECT_DEATH runs the call in a child process
// and matches the message against its stderr.
TEST(HashDeathTest, UnknownTypeAsserts) {
    hash h;
    EXPECT_DEATH(h.init(10), "hash::init not implemented");
}

// Takes the length from the static hash::digest_size, while the random test below checks m.size()
// against OpenSSL.
std::string mac(uint32_t type, const std::vector<uint8_t>& key, const std::string& data) {
    hmac m;
    m.init(type, key.data(), key.size());
    m.update(data.data(), data.size());
    uint8_t out[64];
    m.final(out);
    return kolt_test::Hex(out, hash::digest_size(type));
}

struct MacVector {
    uint32_t type;
    std::vector<uint8_t> key;
    std::string data;
    const char* expected;
};

TEST(Hmac, PublishedVectors) {
    const std::vector<uint8_t> key0b16(16, 0x0b), key0b20(20, 0x0b), jefe = {'J', 'e', 'f', 'e'};
    // The 80-byte key exceeds the 64-byte block of MD5 and SHA-1, and the 131-byte key also
    // exceeds the 128-byte block of SHA-384 and SHA-512, so both block sizes meet an overlong key.
    const std::vector<uint8_t> keyAa80(80, 0xaa), keyAa131(131, 0xaa);
    const std::string big = "Test Using Larger Than Block-Size Key - Hash Key First";
    const std::string jefeData = "what do ya want for nothing?";
    const MacVector cases[] = {
        // RFC 2202
        {HASH_MD5, key0b16, "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {HASH_MD5, jefe, jefeData, "750c783e6ab0b503eaa86e310a5db738"},
        {HASH_MD5, keyAa80, big, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {HASH_SHA1, key0b20, "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {HASH_SHA1, jefe, jefeData, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {HASH_SHA1, keyAa80, big, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        // RFC 4231
        {HASH_SHA224, key0b20, "Hi There", "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
        {HASH_SHA256, key0b20, "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {HASH_SHA256, jefe, jefeData, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {HASH_SHA256, keyAa131, big, "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {HASH_SHA384, key0b20, "Hi There",
         "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
        {HASH_SHA512, key0b20, "Hi There",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f"
         "17"
         "02e696c203a126854"},
        {HASH_SHA512, jefe, jefeData,
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6"
         "b4"
         "b636e070a38bce737"},
        {HASH_SHA512, keyAa131, big,
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0"
         "ae"
         "c8b915a985d786598"},
    };
    for (const MacVector& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " key length " << c.key.size());
        EXPECT_EQ(mac(c.type, c.key, c.data), c.expected);
    }
}

// Keys longer than the block are hashed first: 65 bytes for the 64-byte-block types, while
// the 128-byte-block types take such a key unchanged. OpenSSL agrees at every key length.
TEST(Hmac, MatchesOpenSSLAtRandomKeysLengthsAndSplits) {
    std::mt19937 rng(777);
    std::vector<uint8_t> data(3000);
    for (auto& b : data) b = uint8_t(rng());
    // Lengths sit one below, at and one above each block size. The zero length comes from an empty
    // vector, whose data() may be null, so init has to accept such a pointer with length 0.
    const size_t keyLengths[] = {0, 1, 20, 63, 64, 65, 127, 128, 129, 200};
    for (uint32_t type = HASH_MD4; type <= HASH_SHA512_256; ++type) {
        const EVP_MD* md = openssl_md(type);
        ASSERT_NE(md, nullptr);
        for (size_t keyLength : keyLengths) {
            std::vector<uint8_t> key(keyLength);
            for (auto& b : key) b = uint8_t(rng());
            size_t length = rng() % data.size();
            uint8_t expected[64];
            unsigned expectedLength = 0;
            // HMAC returns null on failure, so this assertion keeps an unset expected buffer from
            // being compared.
            ASSERT_NE(HMAC(md, key.data(), int(key.size()), data.data(), length, expected, &expectedLength), nullptr);

            hmac m;
            m.init(type, key.data(), key.size());
            size_t pos = 0;
            while (pos < length) {
                size_t piece = rng() % 200;
                if (piece > length - pos) piece = length - pos;
                m.update(data.data() + pos, piece);
                pos += piece;
            }
            uint8_t out[64];
            m.final(out);
            ASSERT_EQ(m.size(), expectedLength);
            ASSERT_EQ(kolt_test::Hex(out, expectedLength), kolt_test::Hex(expected, expectedLength))
                << "type " << type << " key " << keyLength << " length " << length;
        }
    }
}

TEST(Hmac, UnstartedLeavesOutputUntouched) {
    hmac m;
    uint8_t out[64];
    memset(out, 0x5A, sizeof(out));
    // Without a preceding init, update and final must do nothing. The same object is then started
    // with HASH_NONE, which must behave alike even though a key is supplied.
    m.update("abc", 3);
    m.final(out);
    m.init(HASH_NONE, "key", 3);
    m.update("abc", 3);
    m.final(out);
    for (uint8_t b : out) ASSERT_EQ(b, 0x5A);
}

} // namespace
