/*
 * Feeds login texts into SHA-256 to make the login digest, the session key and the app hash, and
 * runs RC4 over texts that travel as hexadecimal. Digest and session key come from the same
 * challenge and password; the session key then goes into the RC4 key and the app hash. No state
 * outlives a call.
 */
#include "client/appplatform/app_crypto.h"

#include "client/core/cipher.h"
#include "client/core/hash.h"
#include "client/core/secure_compare.h"
#include "client/core/str.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Lets strlen and std::string, which must not get a null pointer, take optional texts.
const char* text(const char* s) {
    return s ? s : "";
}

class Sha256Hex {
public:
    Sha256Hex() { h_.init(HASH_SHA256); }
    Sha256Hex& add(const char* s) {
        h_.update(text(s), strlen(text(s)));
        return *this;
    }
    // The 32 digest bytes become 64 digits, which with the terminator fill the 65 characters of
    // out.
    void finish(char out[APP_HEX_DIGEST_SIZE]) {
        uint8_t digest[32];
        h_.final(digest);
        str::to_hex(digest, sizeof(digest), out);
    }

private:
    hash h_;
};

// The RC4 key is the text seed ":" sessionKey; it is never empty thanks to the ":".
void rc4(const char* seed, const char* sessionKey, const void* in, void* out, size_t length) {
    const std::string key = std::string(text(seed)) + ":" + text(sessionKey);
    Cipher cipher;
    cipher.Init(CHIPHER_RC4, key.data(), key.size(), true);
    cipher.Crypt(in, out, length);
}

} // namespace

void app_login_digest(const AppLoginFields& f, const char* challenge, const char* password,
                      char out[APP_HEX_DIGEST_SIZE]) {
    Sha256Hex h;
    h.add(f.app).add(":").add(f.domain).add(":").add(f.sip).add(":").add(f.guid).add(":").add(f.dn).add(":");
    // An absent info leaves out its separator too: fields a, d, s, g, n with challenge c and
    // password p hash a:d:s:g:n:c:p, while info {} gives a:d:s:g:n:{}:c:p.
    if (f.info && *f.info) h.add(f.info).add(":");
    h.add(challenge).add(":").add(password).finish(out);
}

bool app_login_digest_verifies(const AppLoginFields& fields, const char* challenge, const char* password,
                               const char* digest) {
    if (!challenge || !*challenge || !digest) return false;
    char expected[APP_HEX_DIGEST_SIZE];
    app_login_digest(fields, challenge, password, expected);
    return secure_equal(expected, digest);
}

void app_session_key(const char* challenge, const char* password, char out[APP_HEX_DIGEST_SIZE]) {
    Sha256Hex().add(APP_SESSION_KEY_LABEL).add(challenge).add(":").add(password).finish(out);
}

bool app_encrypt(const char* seed, const char* sessionKey, const char* data, char* out, size_t outSize) {
    const size_t length = strlen(text(data));
    if (outSize < 2 * length + 1) return false;
    // Cipher bytes can be zero, so their count is carried along instead of being measured again.
    std::vector<uint8_t> bytes(length);
    rc4(seed, sessionKey, text(data), bytes.data(), length);
    str::to_hex(bytes.data(), length, out);
    return true;
}

bool app_decrypt(const char* seed, const char* sessionKey, const char* data, char* out, size_t outSize) {
    if (outSize <= strlen(text(data)) / 2) return false;
    // Six digits give three bytes, so outSize is at least 4 here and the last byte stays free for
    // the terminator.
    const size_t length = str::from_hex(text(data), out, outSize - 1, false);
    rc4(seed, sessionKey, out, out, length);
    out[length] = 0;
    return true;
}

bool app_hash(const char* seed, const char* sessionKey, const char* data, char* out, size_t outSize) {
    if (outSize < APP_HEX_DIGEST_SIZE) return false;
    Sha256Hex().add(seed).add(":").add(sessionKey).add(":").add(data).finish(out);
    return true;
}
