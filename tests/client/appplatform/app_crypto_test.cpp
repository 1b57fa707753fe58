// Known answers from tests/support/app_login.py (hashlib and its own RC4), never from our code.
#include "client/appplatform/app_crypto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The session key that the SessionKey test derives from challenge "0011223344556677"; the
// encryption and hash tests take it as given, so they do not depend on app_session_key.
const char KEY[] = "24ff9328beca6e27d9755d85baa6e99aadc3d2d0603c2b1bd7e8397e224f8339";

TEST(AppCrypto, LabelHasItsFixedLength) {
    // strlen leaves out the terminating null, so the label takes 26 bytes as an array.
    EXPECT_EQ(strlen(APP_SESSION_KEY_LABEL), 25u);
}

// Each row is checked twice: the digest must equal the expected text, and the verifier must accept
// that same text. The first two rows share one expected value, which shows that null and empty
// info are treated alike, while the third shows that real info changes the digest.
TEST(AppCrypto, LoginDigest) {
    struct Case {
        AppLoginFields fields;
        const char* challenge;
        const char* password;
        const char* expected;
    } cases[] = {
        {{"myapp", "example.com", "alice", "0123-guid", "Alice A", nullptr},
         "0011223344556677",
         "secret",
         "13565d25c23b7a36944b75f664ab2df965902e9336bed5b6838e25541d21eaf0"},
        // an empty info text adds nothing
        {{"myapp", "example.com", "alice", "0123-guid", "Alice A", ""},
         "0011223344556677",
         "secret",
         "13565d25c23b7a36944b75f664ab2df965902e9336bed5b6838e25541d21eaf0"},
        {{"myapp", "example.com", "alice", "0123-guid", "Alice A", R"({"appobj":"alice~x","n":1})"},
         "0011223344556677",
         "secret",
         "02cb732ae4e92ab6affd3ade056bfd1481f4c2352d8bae4520e74e3a4873cfd3"},
        // fields and password that are none count as empty
        {{}, "89abcdef01234567", nullptr, "07f8f4d3420086c32049ee2d14916f7fdf0a69faf2fa905b28f91105140e4df6"},
    };
    for (const Case& c : cases) {
        char out[APP_HEX_DIGEST_SIZE];
        app_login_digest(c.fields, c.challenge, c.password, out);
        // The failure message shows the info text, because the first three rows do not differ in
        // anything else they put in.
        EXPECT_STREQ(out, c.expected) << (c.fields.info ? c.fields.info : "(no info)");
        EXPECT_TRUE(app_login_digest_verifies(c.fields, c.challenge, c.password, c.expected));
    }
}

// Starts from one accepted combination and changes a single thing at a time: the case of a
// password letter, the last digit of the challenge, then the digest itself, made one character too
// long (65), one too short (63), upper case or null.
TEST(AppCrypto, DigestVerifiesOnlyExactlyAndWithAChallenge) {
    const AppLoginFields f{"myapp", "example.com", "alice", "0123-guid", "Alice A", nullptr};
    const std::string good = "13565d25c23b7a36944b75f664ab2df965902e9336bed5b6838e25541d21eaf0";
    EXPECT_TRUE(app_login_digest_verifies(f, "0011223344556677", "secret", good.c_str()));
    EXPECT_FALSE(app_login_digest_verifies(f, "0011223344556677", "Secret", good.c_str()));
    EXPECT_FALSE(app_login_digest_verifies(f, "0011223344556678", "secret", good.c_str()));
    EXPECT_FALSE(app_login_digest_verifies(f, "0011223344556677", "secret", (good + "0").c_str()));
    EXPECT_FALSE(app_login_digest_verifies(f, "0011223344556677", "secret", good.substr(0, 63).c_str()));
    std::string upper = good;
    for (char& ch : upper) ch = char(toupper(ch));
    // Digests are compared as text, so upper case is refused here although app_decrypt takes hex
    // digits of either case.
    EXPECT_FALSE(app_login_digest_verifies(f, "0011223344556677", "secret", upper.c_str()));
    EXPECT_FALSE(app_login_digest_verifies(f, "0011223344556677", "secret", nullptr));
    // no challenge outstanding: nothing verifies, not even the digest made over an empty challenge
    char empty[APP_HEX_DIGEST_SIZE];
    // This digest is correct for the empty challenge, so the refusal below comes from the missing
    // challenge and not from a mismatch.
    app_login_digest(f, "", "secret", empty);
    EXPECT_FALSE(app_login_digest_verifies(f, "", "secret", empty));
    EXPECT_FALSE(app_login_digest_verifies(f, nullptr, "secret", empty));
}

TEST(AppCrypto, SessionKey) {
    char out[APP_HEX_DIGEST_SIZE];
    app_session_key("0011223344556677", "secret", out);
    EXPECT_STREQ(out, KEY);
    // A null password is accepted and still yields a full key.
    app_session_key("1234", nullptr, out);
    EXPECT_STREQ(out, "fd2ed4a5c07124ecae15fa839dc1b1a307c6f203d0d1d39908e506bdfaa3444b");
}

TEST(AppCrypto, EncryptDecrypt) {
    struct Case {
        const char* seed;
        const char* plain;
        const char* hex;
    } cases[] = {
        {"seed1", "Hello, app websocket!", "b6b2e5ad0151979531897a90d79b7f05e9511f70bc"},
        {"", "x", "07"},
        {nullptr, "x", "07"}, // a seed that is none is the empty text
        {"seed1", "", ""},
    };
    for (const Case& c : cases) {
        // Encryption writes two hex digits per character and a null: the 21 characters of the
        // first case need 43 bytes. The buffer has exactly that size, so asking for even one byte
        // more would fail the case.
        const size_t need = 2 * strlen(c.plain) + 1;
        std::string out(need, '#');
        ASSERT_TRUE(app_encrypt(c.seed, KEY, c.plain, out.data(), need));
        EXPECT_STREQ(out.c_str(), c.hex);

        // Decryption halves the length again: 42 digits give 21 characters and a null, 22 bytes.
        // For the empty text one byte is enough in both directions.
        const size_t room = strlen(c.hex) / 2 + 1;
        std::string back(room, '#');
        ASSERT_TRUE(app_decrypt(c.seed, KEY, c.hex, back.data(), room));
        EXPECT_STREQ(back.c_str(), c.plain);
    }
    // digits of either case decode alike
    char back[32];
    ASSERT_TRUE(app_decrypt("seed1", KEY, "B6B2E5AD0151979531897A90D79B7F05E9511F70BC", back, sizeof(back)));
    EXPECT_STREQ(back, "Hello, app websocket!");
}

// The limits are tested from both sides: "abc" needs 7 bytes as hex, three encrypted bytes need 4
// as text, and a hash needs 64 digits plus the null, 65.
TEST(AppCrypto, TooSmallOutputsAreRefusedAndLeftAlone) {
    char out[80];
    memset(out, '#', sizeof(out));
    EXPECT_FALSE(app_encrypt("seed1", KEY, "abc", out, 6));
    EXPECT_FALSE(app_decrypt("seed1", KEY, "b6b2e5", out, 3));
    EXPECT_FALSE(app_hash("seed1", KEY, "payload", out, 64));
    // Checks the whole array after all three refusals, so a partial write by one of them is found
    // before the successful calls overwrite it.
    for (char c : out) ASSERT_EQ(c, '#');
    EXPECT_TRUE(app_encrypt("seed1", KEY, "abc", out, 7));
    EXPECT_TRUE(app_decrypt("seed1", KEY, "b6b2e5", out, 4));
    EXPECT_TRUE(app_hash("seed1", KEY, "payload", out, 65));
}

TEST(AppCrypto, Hash) {
    char out[APP_HEX_DIGEST_SIZE];
    // ASSERT, since the comparison would read an unset buffer if the call refused.
    ASSERT_TRUE(app_hash("seed1", KEY, "payload", out, sizeof(out)));
    EXPECT_STREQ(out, "866e69b5602ce45d8992f4dfb12835547df5cdf4f0f8ab59e0d57f5f4ba4b527");
    // seed and data that are none leave just the separators around the key
    ASSERT_TRUE(app_hash(nullptr, KEY, nullptr, out, sizeof(out)));
    EXPECT_STREQ(out, "1322c05a60b4e84b4b33c3910ba172800412954b9dae57d1de7c10b0d378721f");
}

} // namespace
