#pragma once

#include <cstdint>
#include <string>

// The client side of HTTP Digest authentication (MD5, MD5-sess, qop auth): the parameters of
// the server's challenge, and an Authorization value for each request sent on the connection.
class HTTPDigest {
public:
    // Reads the name=value list after "Digest" and starts a new nonce count.
    void ReadChallenge(const char* challenge);
    // The value for one request; counts it. cnonce null: a random client nonce.
    std::string Authorization(const std::string& user, const std::string& password, const char* method,
                              const std::string& target, const char* cnonce = nullptr);
    void Clear() { *this = HTTPDigest(); }
    bool Active() const { return active; }

private:
    bool active = false;
    uint32_t nonceCount = 0;
    std::string nonce, opaque, qop, realm, algorithm;
    bool qopPresent = false, opaquePresent = false;
};
