// The secure layer's pieces that need no segment: its logger, the key file, the keys and the cipher.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "sdk/adapters/ipc/cryptor.h"
#include "sdk/adapters/ipc/secure_ipc_logger.h"
#include "tests/sdk/adapters/ipc/ipc_test_support.h"
#include "tests/support/keeping_log.h"

namespace kolt_sdk::internal::secure_ipc {
namespace {

using kolt_test::Bytes;
using kolt_test::KeyRoot;
using kolt_test::SecureLog;

TEST(SecureIPCLoggerTest, MapsItsLevelsOntoTheServiceLog) {
    auto log = std::make_shared<kolt_test::KeepingLog>();
    CSecureIPCLogger logger(log);
    // The numbers of the two scales do not follow one order, so each known level is checked by
    // itself. 7 and -1 lie outside the known ones and must fall back to debug.
    const std::pair<int, int> levels[] = {{0, logmanager::LOG_INFO},  {1, logmanager::LOG_DEBUG},
                                          {2, logmanager::LOG_TRACE}, {3, logmanager::LOG_WARNING},
                                          {7, logmanager::LOG_DEBUG}, {-1, logmanager::LOG_DEBUG}};
    for (const auto& [secure, service] : levels) {
        log->Clear();
        // The cast lets values through that name no enumerator, which is how the fallback is
        // reached.
        logger.WriteLog(LogLevel(secure), "text " + std::to_string(secure));
        auto lines = log->Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, service) << secure;
        EXPECT_EQ(lines[0].component, "WriteLog");
        EXPECT_EQ(lines[0].text, "text " + std::to_string(secure));
    }
}

TEST(KeyMaterialTest, OnlyAnOwnerOnly64ByteFileIsUsed) {
    KeyRoot world;
    struct Case {
        const char* name;
        size_t size;
        mode_t mode;
        bool usable;
    };
    // A mode of 0 marks the case without a file; the others differ from the good one in just one
    // property, the size or the mode.
    const Case cases[] = {{"64 bytes, owner only", 64, 0600, true},
                          {"63 bytes", 63, 0600, false},
                          {"65 bytes", 65, 0600, false},
                          {"readable by the group", 64, 0640, false},
                          {"missing", 0, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = kolt_test::RandomBytes(c.size);
        if (c.mode) {
            world.WriteKeyFile(bytes, c.mode);
        } else {
            std::filesystem::remove(world.KeyPath());
        }
        SecureLog log;
        auto material = LoadKeyMaterial(world.KeyPath(), log);
        // An assertion, because the lines below dereference the optional whenever the case counts
        // as usable.
        ASSERT_EQ(material.has_value(), c.usable);
        // The empty prefix matches any warning, so this counts them all: a refused file gives
        // exactly one and a good file none.
        EXPECT_EQ(log.CountPrefix("", LEVEL_WARNING), c.usable ? 0 : 1);
        if (c.usable) {
            // The file is two halves of 32 bytes: bytes 0 to 31 are the mask, bytes 32 to 63 the
            // fallback.
            EXPECT_TRUE(std::equal(material->mask.begin(), material->mask.end(), bytes.begin()));
            EXPECT_TRUE(std::equal(material->fallback.begin(), material->fallback.end(), bytes.begin() + 32));
        }
    }
}

TEST(KeyTest, TheIdTwiceOrTheFallbackXorTheMask) {
    KeyRoot world;
    const SKeyMaterial material = world.KeyMaterial();
    const Bytes id = kolt_test::RandomBytes(16);
    const Bytes key = GenerateEncryptionKey(id, material);
    // Checked before the loop, which indexes 32 bytes without looking at the size.
    ASSERT_EQ(key.size(), 32u);
    // The 16-byte id is used twice over to cover 32 bytes: key[17], for example, is id[1] ^
    // mask[17].
    for (size_t i = 0; i < 32; ++i) EXPECT_EQ(key[i], id[i % 16] ^ material.mask[i]) << i;
    // An empty id selects the fallback, so the key depends on the key file alone and is the same
    // for every client made this way.
    const Bytes shared = GenerateEncryptionKey({}, material);
    ASSERT_EQ(shared.size(), 32u);
    for (size_t i = 0; i < 32; ++i) EXPECT_EQ(shared[i], material.fallback[i] ^ material.mask[i]) << i;
}

// What an independent AES-256-CBC with a zero vector and PKCS#7 padding makes of data.
Bytes ReferenceEncrypt(const Bytes& key, const Bytes& data) {
    // PKCS#7 adds between 1 and 16 bytes, so 16 spare bytes are enough for any input: 3 bytes
    // become 16, and 16 become 32.
    Bytes out(data.size() + 16);
    const uint8_t iv[16] = {};
    int n = 0;
    int last = 0;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key.data(), iv);
    EVP_EncryptUpdate(context, out.data(), &n, data.data(), static_cast<int>(data.size()));
    // The last block is written behind what the update produced. For 3 bytes of data the update
    // yields nothing and this call the whole block of 16; the sizes are added up below.
    EVP_EncryptFinal_ex(context, out.data() + n, &last);
    EVP_CIPHER_CTX_free(context);
    out.resize(static_cast<size_t>(n + last));
    return out;
}

TEST(CryptorTest, EncryptsEachMessageOnItsOwnAndDecryptsWithTheSameKey) {
    KeyRoot world;
    SecureLog log;
    const Bytes id = kolt_test::RandomBytes(16);
    CCryptor cryptor(id, world.KeyMaterial(), log);
    const Bytes abc = {'a', 'b', 'c'};
    const Bytes sealed = cryptor.EncryptData(abc);
    EXPECT_EQ(sealed.size(), 16u);
    // Comparing with a separate implementation pins key, mode, vector and padding. A round trip
    // alone would also pass if both directions were wrong in the same way.
    EXPECT_EQ(sealed, ReferenceEncrypt(GenerateEncryptionKey(id, world.KeyMaterial()), abc));
    EXPECT_EQ(cryptor.EncryptData(abc), sealed); // a zero vector every time
    EXPECT_EQ(cryptor.DecryptData(sealed), abc);
    EXPECT_TRUE(log.Has("Encryption Success, Bytes encrypted : 16"));
    EXPECT_TRUE(log.Has("Decryption success, Bytes decrypted : 3"));
    // Data that fills its block still gets padding, a whole block of it; otherwise the receiver
    // could not tell padding from data.
    EXPECT_EQ(cryptor.EncryptData(Bytes(16, 'x')).size(), 32u);
}

TEST(CryptorTest, FailuresGiveEmptyResults) {
    KeyRoot world;
    SecureLog log;
    CCryptor cryptor(kolt_test::RandomBytes(16), world.KeyMaterial(), log);
    CCryptor stranger(kolt_test::RandomBytes(16), world.KeyMaterial(), log);
    EXPECT_TRUE(cryptor.EncryptData({}).empty());
    EXPECT_TRUE(log.Has("Data is empty to encrypt"));
    EXPECT_TRUE(cryptor.DecryptData({}).empty());
    EXPECT_TRUE(log.Has("Data is empty to decrypt"));
    EXPECT_TRUE(cryptor.DecryptData({1, 2, 3}).empty()); // not a whole block
    // Another key's ciphertext mostly ends in bad padding; over many messages it always does once.
    int failures = 0;
    // A wrong key leaves a random-looking last block, which passes as valid padding about once in
    // 256 times. One message could therefore slip through, but all twenty doing so is practically
    // impossible.
    for (int i = 0; i < 20; ++i) failures += stranger.DecryptData(cryptor.EncryptData(Bytes(5, uint8_t(i)))).empty();
    EXPECT_GT(failures, 0);
    EXPECT_TRUE(log.Has("Decryption Failure"));

    // An 8-byte id used twice gives only 16 of the 32 bytes that AES-256 needs. The constructor
    // accepts it, and the error shows when the cipher is first used.
    CCryptor shortKey(kolt_test::RandomBytes(8), world.KeyMaterial(), log); // 16 bytes of key
    EXPECT_TRUE(shortKey.EncryptData({1}).empty());
    EXPECT_TRUE(log.Has("Invalid Key size"));
}

} // namespace
} // namespace kolt_sdk::internal::secure_ipc
