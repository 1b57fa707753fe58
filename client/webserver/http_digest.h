#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/core/btree.h"
#include "client/core/istd_list.h"

// Server-side HTTP Digest authentication (MD5, qop "auth"). Nonces are kept per remote host (the
// request's "host" field), accept request counts only in strict sequence and expire after 120 s
// unused; the opaque value belongs to the host. Event-loop thread only.

class HTTPAuthDigest;
class HTTPDigestHost;

// Seconds of the monotonic clock; tests replace it to age nonces without waiting.
extern uint32_t (*http_digest_clock)();

class HTTPDigestNonce : public istd::listElement<HTTPDigestNonce> {
public:
    HTTPDigestNonce(HTTPDigestHost* host, const char* value, uint32_t now);
    // Detaches every user: their current nonce becomes null.
    ~HTTPDigestNonce() override;

    // Makes this the digest's current nonce, taking it from any other nonce's users.
    void AddUser(HTTPAuthDigest* digest);
    // Detaches the users, unlinks and deletes this nonce.
    void Remove();

    char value[33];
    uint32_t count = 0;
    uint32_t lastUse;
    istd::list<HTTPAuthDigest> users;
    HTTPDigestHost* host;
};

// Links an HTTPAuthDigest to the host it is bound to, so a host that goes away unbinds it.
class HTTPDigestBinding : public istd::listElement<HTTPDigestBinding> {
public:
    explicit HTTPDigestBinding(HTTPAuthDigest* digest) : digest(digest) {}
    HTTPAuthDigest* digest;
};

class HTTPDigestHost : public btree, public istd::listElement<HTTPDigestHost> {
public:
    explicit HTTPDigestHost(const char* hostText);
    ~HTTPDigestHost() override;

    int compare(const void* key) const override; // key: the host text
    int compare(const btree* node) const override;

    HTTPDigestNonce* FindNonce(const char* value) const;
    HTTPDigestNonce* NewNonce();

    std::string host;
    char opaque[33];
    istd::list<HTTPDigestNonce> nonces;
    istd::list<HTTPDigestBinding> bound;
};

class HTTPDigestHostManager {
public:
    HTTPDigestHostManager() = default;
    ~HTTPDigestHostManager();
    HTTPDigestHostManager(const HTTPDigestHostManager&) = delete;
    HTTPDigestHostManager& operator=(const HTTPDigestHostManager&) = delete;

    HTTPDigestHost* Find(const char* hostText) const;
    void Add(HTTPDigestHost* host);
    // Deletes nonces idle for more than 120 s, then the hosts left without any.
    void Expire(uint32_t nowSeconds);
    void ExpireNow() { Expire(http_digest_clock()); }
    bool Empty() const { return root == nullptr; }

private:
    btree* root = nullptr;
};

namespace HTTPLib {
class HTTPParser;
}

// The digest state of one HTTP connection (webserver side) or one connection id (plug-in side).
class HTTPAuthDigest : public istd::listElement<HTTPAuthDigest> {
public:
    HTTPAuthDigest() : binding(this) {}
    ~HTTPAuthDigest() override;
    HTTPAuthDigest(const HTTPAuthDigest&) = delete;
    HTTPAuthDigest& operator=(const HTTPAuthDigest&) = delete;

    void SetHost(HTTPDigestHost* host);
    // Copies; a null user clears both.
    void SetUserPassword(const char* user, const char* password);
    bool HasCredentials() const { return hasCredentials; }
    const char* User() const { return hasCredentials ? user.c_str() : nullptr; }
    const char* Password() const { return hasCredentials ? password.c_str() : nullptr; }
    // The current nonce, making a new one of the host when there is none; stale tells a client
    // that its nonce is no longer valid.
    HTTPDigestNonce* GetNonce(bool* stale);
    // The "WWW-Authenticate" value for the realm; null without a host.
    std::string Challenge(const char* realm);
    // The first "Authorization" field of the request; false without one or when it does not parse.
    bool CheckAuthorization(HTTPLib::HTTPParser* parser);
    bool ParseAuthorization(const char* value, uint32_t method);
    const char* GetOpaque() const;
    // Checks the client's answer against the credentials; uri is the target the client used.
    bool ComputeResponse(const char* user, const char* password, const char* uri);

    HTTPDigestHost* host = nullptr;
    HTTPDigestNonce* nonce = nullptr;
    std::string authorization;
    uint32_t method = 0;
    // Parsed parameters, inside authorization.
    const char* username = nullptr;
    const char* realm = nullptr;
    const char* nonceValue = nullptr;
    const char* uri = nullptr;
    const char* qop = nullptr;
    const char* nc = nullptr;
    const char* cnonce = nullptr;
    const char* response = nullptr;
    const char* opaque = nullptr;

    // The request parked while the plug-in is asked for the password.
    HTTPLib::HTTPParser* parkedParser = nullptr;
    std::vector<uint8_t> parkedData;

private:
    void ClearParameters();
    HTTPDigestBinding binding;
    std::string user;
    std::string password;
    bool hasCredentials = false;
};

// The digest realm of the webserver's own challenges.
constexpr const char* WS_DIGEST_REALM = "Quorvalinde";
