#pragma once

#include <cstddef>

// The cryptography of the app websocket login, shared by the server sessions and the outgoing
// client so both ends derive the same digest and session key. Texts given as null count as empty.

// Salts the session key; both ends of a login must use the same 25 characters.
inline constexpr char APP_SESSION_KEY_LABEL[] = "tabulo-app-session-key-v1";
static_assert(sizeof(APP_SESSION_KEY_LABEL) == 26);

// Lower-case hexadecimal SHA-256: 64 digits and the terminator.
inline constexpr size_t APP_HEX_DIGEST_SIZE = 65;

// The fields of an "AppLogin" that its digest covers.
struct AppLoginFields {
    const char* app = nullptr;
    const char* domain = nullptr;
    const char* sip = nullptr;
    const char* guid = nullptr;
    const char* dn = nullptr;
    const char* info = nullptr; // the text of the "info" object; none or empty adds nothing
};

// SHA-256 of app ":" domain ":" sip ":" guid ":" dn ":" [info ":"] challenge ":" password.
void app_login_digest(const AppLoginFields& fields, const char* challenge, const char* password,
                      char out[APP_HEX_DIGEST_SIZE]);
// True when digest is the login digest of the fields; compares in constant time. A missing or
// empty challenge never verifies: a challenge is good for one attempt only.
bool app_login_digest_verifies(const AppLoginFields& fields, const char* challenge, const char* password,
                               const char* digest);
// SHA-256 of the label, the challenge, ":" and the password.
void app_session_key(const char* challenge, const char* password, char out[APP_HEX_DIGEST_SIZE]);

// RC4 under the key text seed ":" sessionKey over data up to its terminator, written as lower-case
// hexadecimal and terminated. Needs 2 * strlen(data) + 1 bytes; false (nothing written) when outSize
// is smaller, which callers treat as their programming error.
bool app_encrypt(const char* seed, const char* sessionKey, const char* data, char* out, size_t outSize);
// The reverse: hexadecimal data deciphered into out and terminated. Needs more than
// strlen(data) / 2 bytes; false (nothing written) when outSize is not larger.
bool app_decrypt(const char* seed, const char* sessionKey, const char* data, char* out, size_t outSize);
// Lower-case hexadecimal SHA-256 of [seed] ":" sessionKey ":" [data]. Needs more than 64 bytes; false
// (nothing written) otherwise.
bool app_hash(const char* seed, const char* sessionKey, const char* data, char* out, size_t outSize);
