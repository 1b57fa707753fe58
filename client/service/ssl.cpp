/*
 * Wraps OpenSSL for TLS and DTLS connections that exchange bytes through memory buffers, not
 * sockets. An SSLSocketContext holds the certificate, protocol list, profile and client sessions,
 * with one library context per role, and CreateSSLInstance builds a connection from it. The owner
 * then feeds received bytes to WriteEncoded, calls Handshake, ReadDecoded or WriteDecoded, and
 * sends what ReadEncoded gives. When a verified client connection is deleted, its session can go
 * back to the context's cache, so a context must outlive its connections. The single OpenSSL
 * provider holds the trust store, the fallback file and the cookie secret they share.
 */
#include <algorithm>
#include <arpa/inet.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include "client/core/debug.h"
#include "client/core/hmac.h"
#include "client/core/random.h"
#include "client/service/openssl.h"

namespace {

// A context holds at most this many cached client sessions.
constexpr int SESSION_CACHE_SIZE = 101;

// Holds all of NORMAL_CIPHERS plus suites with SHA-1 or plain RSA key exchange. TLS 1.0, which
// profile 0 allows, needs the SHA-1 ones, since the GCM and SHA-2 suites exist only from TLS 1.2.
constexpr char FAST_CIPHERS[] =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-"
    "SHA256:ECDHE-ECDSA-AES256-SHA384:ECDHE-ECDSA-AES128-SHA256:ECDHE-RSA-AES256-SHA384:ECDHE-RSA-AES128-SHA256:"
    "ECDHE-ECDSA-AES256-SHA:ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES256-SHA:ECDHE-RSA-AES128-SHA:AES256-GCM-SHA384:"
    "AES128-GCM-SHA256:AES256-SHA256:AES128-SHA256:AES256-SHA:AES128-SHA";
constexpr char NORMAL_CIPHERS[] =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-"
    "SHA256:ECDHE-ECDSA-AES256-SHA384:ECDHE-ECDSA-AES128-SHA256:ECDHE-RSA-AES256-SHA384:ECDHE-RSA-AES128-SHA256";
constexpr char TLS13_SUITES[] = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256";
constexpr char SRTP_PROFILES[] = "SRTP_AES128_CM_SHA1_80:SRTP_AES128_CM_SHA1_32";
constexpr char SRTP_LABEL[] = "EXTRACTOR-dtls_srtp";
// Two 16-byte AES-128 keys and two 14-byte salts, one of each per direction: 2 * 16 + 2 * 14 = 60.
// Both profiles above use these sizes.
constexpr size_t SRTP_KEYING_LENGTH = 60;

bool is_dtls(const SSL_CTX* context) {
    const SSL_METHOD* m = SSL_CTX_get_ssl_method(context);
    return m == DTLS_server_method() || m == DTLS_client_method() || m == DTLS_method();
}

// DTLS has no versions of its own below 1.2 but 1.0, and none above 1.2 here.
int dtls_version(int tlsVersion) {
    // DTLS version numbers count downwards, so the choice is made on the TLS number. TLS1_VERSION
    // gives DTLS1_VERSION, TLS1_3_VERSION gives DTLS1_2_VERSION.
    return tlsVersion >= TLS1_2_VERSION ? DTLS1_2_VERSION : DTLS1_VERSION;
}

// The host of a connect address: "a.b.c.d:port", "[v6]:port", or a bare host.
std::string host_of(const std::string& address) {
    // Examples: "localhost:443" gives "localhost", "[::1]:443" gives "::1", and "fe80::1" comes
    // back whole. Without a closing bracket the rest after '[' is the host.
    if (address.empty()) return {};
    if (address[0] == '[') {
        size_t end = address.find(']');
        return end == std::string::npos ? address.substr(1) : address.substr(1, end - 1);
    }
    size_t colon = address.find(':');
    // More than one colon without brackets: a bare IPv6 address.
    if (colon == std::string::npos || address.find(':', colon + 1) != std::string::npos) return address;
    return address.substr(0, colon);
}

bool is_ip_literal(const std::string& host) {
    uint8_t raw[16];
    return inet_pton(AF_INET, host.c_str(), raw) == 1 || inet_pton(AF_INET6, host.c_str(), raw) == 1;
}

// A DTLS server asks for the peer's certificate so that its fingerprint can be compared with the
// signalled one; the library itself accepts any.
int accept_any_certificate(int, X509_STORE_CTX*) {
    // Returning 1 lets the handshake go on whatever the chain check would say; AppsSslInfoCallback
    // then passes the certificate's fingerprint to the user for the comparison.
    return 1;
}

} // namespace

std::string ssl_error_text() {
    // The oldest entry of the thread's error queue becomes the text, and the rest is dropped so
    // that it can't be taken for the cause of a later failure. The text is empty when nothing was
    // queued.
    unsigned long code = ERR_get_error();
    char text[256] = "";
    if (code) ERR_error_string_n(code, text, sizeof(text));
    ERR_clear_error();
    return text;
}

// ---- session cache -----------------------------------------------------------------------------

SSLCachedClientSession::~SSLCachedClientSession() = default;

int SSLClientSessionPeer::compare(const void* key) const {
    // The sign must agree with the overload for nodes, key first and own name second, or lookups
    // would miss peers that the insertion placed.
    return std::strcmp(static_cast<const char*>(key), name.c_str());
}

int SSLClientSessionPeer::compare(const btree* node) const {
    return std::strcmp(static_cast<const SSLClientSessionPeer*>(node)->name.c_str(), name.c_str());
}

// Takes over the caller's reference to the session. The list runs from newest to oldest, so at 101
// entries the one at the back goes first; this happens before the lookup because removing a peer's
// last session deletes that peer.
void SSLSocketContext::CacheSession(const std::string& key, SSL_SESSION* session) {
    if (sessionCount >= SESSION_CACHE_SIZE) RemoveSession(sessions.back());
    auto* peer = static_cast<SSLClientSessionPeer*>(btree_find(sessionPeers, key.c_str()));
    if (!peer) {
        // Peers and entries belong to the cache; RemoveSession deletes them.
        peer = new SSLClientSessionPeer(key);
        peer->socketContext = this;
        sessionPeers = btree_put(sessionPeers, peer);
    }
    auto* entry = new SSLCachedClientSession();
    entry->socketContext = this;
    entry->session = session;
    // Just before the head: the head's previous link is the peer's newest session.
    entry->ringNext = peer;
    entry->ringPrev = peer->ringPrev;
    peer->ringPrev->ringNext = entry;
    peer->ringPrev = entry;
    sessions.push_front(entry);
    sessionCount++;
}

// A session is handed out once and leaves the cache, newest first. Null means that the peer is
// unknown or its ring is empty; otherwise the caller must free the session.
SSL_SESSION* SSLSocketContext::TakeSession(const std::string& key) {
    auto* peer = static_cast<SSLClientSessionPeer*>(btree_find(sessionPeers, key.c_str()));
    if (!peer || peer->ringPrev == peer) return nullptr;
    SSLCachedClientSession* newest = peer->ringPrev;
    SSL_SESSION* session = newest->session;
    newest->session = nullptr; // the reference goes to the caller
    RemoveSession(newest);
    return session;
}

void SSLSocketContext::RemoveSession(SSLCachedClientSession* entry) {
    if (!entry) return;
    SSLClientSessionPeer* head = nullptr;
    // Entries have no direct link to their peer, so the walk looks for the one ring element that
    // is an SSLClientSessionPeer. It ends there, or back at the entry.
    for (SSLCachedClientSession* n = entry->ringNext; n != entry && !head; n = n->ringNext)
        head = dynamic_cast<SSLClientSessionPeer*>(n);
    entry->ringPrev->ringNext = entry->ringNext;
    entry->ringNext->ringPrev = entry->ringPrev;
    // The head links to itself when this was its only session; it is then deleted too, so the tree
    // keeps no peer without sessions.
    if (head && head->ringNext == head) {
        sessionPeers = btree_get(sessionPeers, head);
        delete head;
    }
    sessionCount--;
    sessions.remove(entry);
    if (entry->session) SSL_SESSION_free(entry->session);
    delete entry;
}

// ---- SSLSocketContext --------------------------------------------------------------------------

SSLSocketContext::SSLSocketContext(IInstanceLog* log) : log(log) {}

SSLSocketContext::~SSLSocketContext() {
    SSL_CTX_free(clientContext);
    SSL_CTX_free(serverContext);
    while (!sessions.empty()) RemoveSession(sessions.back());
}

void SSLSocketContext::SetDtls(bool withSrtp) {
    // A library context fixes its method, SRTP profiles and callbacks when it is made, so call
    // this before a certificate is set or a connection is created.
    dtls = true;
    srtp = withSrtp;
}

void SSLSocketContext::SetServerCertificate(const uint8_t* data, size_t length, const char* hostName) {
    SetCertificate(true, data, length, hostName);
}

void SSLSocketContext::SetClientCertificate(const uint8_t* data, size_t length, const char* hostName) {
    SetCertificate(false, data, length, hostName);
}

void SSLSocketContext::SetCertificate(bool server, const uint8_t* data, size_t length, const char* hostName) {
    TLS_LOG(log,
            server ? "SSLSocketContext::SetServerCertificate certLen:%u hostName:%s"
                   : "SSLSocketContext::SetClientCertificate certLen:%u hostName:%s",
            static_cast<unsigned>(length), hostName ? hostName : "(null)");
    // The bytes and the fingerprint are kept once, whichever role they are set for, and the
    // pointers that the getters returned earlier end here.
    certificate.clear();
    fingerprint.reset();
    fingerprintLength = 0;
    bool given = data && length > 0;
    if (given) {
        certificate.assign(data, data + length);
        fingerprint =
            openssl_provider()->CertificateFingerprint(log, certificate.data(), length, &fingerprintLength, 3);
        if (!fingerprint) fingerprintLength = 0;
    }
    SSL_CTX*& role = server ? serverContext : clientContext;
    SSL_CTX_free(role); // connections made from it keep their own reference
    role = nullptr;
    if (given) role = openssl_provider()->CreateNewSSLContext(this, log, server, certificate.data(), length);
}

const uint8_t* SSLSocketContext::GetCertificateFingerprint(size_t* length) {
    if (length) *length = fingerprintLength;
    return fingerprint.get();
}

const uint8_t* SSLSocketContext::GetCertificate(size_t* length) {
    if (length) *length = certificate.size();
    return certificate.empty() ? nullptr : certificate.data();
}

void SSLSocketContext::DisableClientCertificate() {
    // Read only while a client library context is being made; one that already exists keeps its
    // certificate callback.
    clientCertificate = false;
}

void SSLSocketContext::SetALPNProcotols(const char* const* protocols) {
    if (!protocols || !protocols[0])
        RAISE_ASSERT("SSLSocketContext::SetALPNProcotols you must hand at least one protocol if you use ALPN");
    alpn.clear();
    for (const char* const* p = protocols; *p; ++p) {
        size_t n = std::strlen(*p);
        if (n == 0) {
            TLS_LOG(log, "TLSSocket::SetALPNProcotols found empty item - ignoring.");
            continue;
        }
        if (n > 255) {
            TLS_LOG(log,
                    "TLSSocket::SetALPNProcotols the item '%s' is longer then 255 bytes which isn't allowed - will be "
                    "ignored.",
                    *p);
            continue;
        }
        // Each name goes out behind one length byte, hence the limit of 255: "h2" and "http/1.1"
        // become 2, h, 2, 8 and the eight characters, 12 bytes in all.
        alpn.push_back(static_cast<uint8_t>(n));
        alpn.insert(alpn.end(), *p, *p + n);
    }
    // An empty list switches ALPN off.
    for (SSL_CTX* c : {clientContext, serverContext})
        if (c) SSL_CTX_set_alpn_protos(c, alpn.empty() ? nullptr : alpn.data(), static_cast<unsigned>(alpn.size()));
}

void SSLSocketContext::SetTlsProfile(int profile) {
    // Kept for library contexts made later, which CreateNewSSLContext passes to ApplyTlsProfile;
    // the existing ones are changed at once.
    tlsProfile = profile;
    if (serverContext) ApplyTlsProfile(serverContext);
    if (clientContext) ApplyTlsProfile(clientContext);
}

void SSLSocketContext::ApplyTlsProfile(SSL_CTX* context) {
    const char* name = tlsProfile == 0 ? "fast" : tlsProfile == 2 ? "strict" : "normal";
    int level = 1;
    const char* ciphers = nullptr;
    int minVersion = 0;
    switch (tlsProfile) {
    case 0:
        level = 0;
        ciphers = FAST_CIPHERS;
        minVersion = TLS1_VERSION;
        break;
    case 1:
        ciphers = NORMAL_CIPHERS;
        minVersion = TLS1_2_VERSION;
        break;
    case 2:
        ciphers = ""; // no TLS 1.2 suite at all
        minVersion = TLS1_3_VERSION;
        break;
    default:
        break;
    }
    bool datagram = is_dtls(context);
    // Level 0 drops the library's minimum strengths; at level 1 they can rule out TLS 1.0 even
    // though minVersion allows it.
    SSL_CTX_set_security_level(context, level);
    if (!ciphers || !SSL_CTX_set_cipher_list(context, ciphers)) {
        // "strict" names no TLS 1.2 suite: the library's refusal is expected there.
        if (tlsProfile != 2) {
            TLS_LOG(log, "SSLSocketContext::ApplyTlsProfile(%s) failed:%s", name, ssl_error_text().c_str());
            return;
        }
        // The expected refusal leaves an entry in the error queue, which a later ssl_error_text or
        // HandleSSLCallResult would report as its own.
        ERR_clear_error();
    }
    // TLS 1.3 suites are set by their own call, as the cipher list only covers TLS 1.2 and below.
    // A DTLS context gets translated bounds: profile 0 allows DTLS 1.0 to 1.2.
    if (!SSL_CTX_set_ciphersuites(context, TLS13_SUITES) ||
        !SSL_CTX_set_min_proto_version(context, datagram ? dtls_version(minVersion) : minVersion) ||
        !SSL_CTX_set_max_proto_version(context, datagram ? DTLS1_2_VERSION : TLS1_3_VERSION)) {
        TLS_LOG(log, "SSLSocketContext::ApplyTlsProfile(%s) failed:%s", name, ssl_error_text().c_str());
    }
}

SSL_CTX* SSLSocketContext::RoleContext(bool server) {
    // A reference to the member, so the context made here is kept for the next connection. A
    // failure leaves it null and the next call tries again.
    SSL_CTX*& role = server ? serverContext : clientContext;
    // Without certificate data a server falls back to the certificate file.
    if (!role) role = openssl_provider()->CreateNewSSLContext(this, log, server, nullptr, 0);
    return role;
}

// Runs inside the handshake of a server connection, which may have been made before SetCertificate
// replaced or removed the context; without one the handshake is refused.
int SSLSocketContext::ServerNameCallback(SSL* ssl, int* alert, void* arg) {
    auto* context = static_cast<SSLSocketContext*>(arg);
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    TLS_LOG(context->log, "SSLSocketContext::ServerNameCallback serverName:%s", name ? name : "(null)");
    if (!context->serverContext) {
        *alert = SSL_AD_UNRECOGNIZED_NAME;
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    // The context may be new and not yet used by CreateSSLInstance, so the trust store is set here
    // too.
    if (!openssl_provider()->UseTrustStore(context->serverContext)) {
        *alert = SSL_AD_INTERNAL_ERROR;
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    // A certificate set after the connection was made is used.
    bool cookies = SSL_get_options(ssl) & SSL_OP_COOKIE_EXCHANGE;
    // The switch takes over the certificate but not the options, so they are rebuilt from the new
    // context. The cookie option was set on the connection alone and would be lost without the
    // saved flag.
    SSL_set_SSL_CTX(ssl, context->serverContext);
    SSL_clear_options(ssl, 0xFFFFFFFFu);
    SSL_set_options(ssl, SSL_CTX_get_options(context->serverContext) | (cookies ? SSL_OP_COOKIE_EXCHANGE : 0));
    return SSL_TLSEXT_ERR_OK;
}

void SSLSocketContext::AppsSslInfoCallback(const SSL* ssl, int where, int) {
    if (!(where & SSL_CB_HANDSHAKE_DONE)) return;
    uint8_t keys[SRTP_KEYING_LENGTH];
    // The length leaves out the closing zero: the label counts 19 bytes of the 20 in the array. No
    // context value is mixed in, as DTLS-SRTP prescribes.
    int r = SSL_export_keying_material(const_cast<SSL*>(ssl), keys, sizeof(keys), SRTP_LABEL, sizeof(SRTP_LABEL) - 1,
                                       nullptr, 0, 0);
    if (r != 1) {
        if (debug) debug->printf("SSLSocketContext::AppsSslInfoCallback SSL_export_keying_material failed %d", r);
        return;
    }
    auto* user = static_cast<USSLSocketContext*>(SSL_get_app_data(ssl));
    if (!user) return;
    const SRTP_PROTECTION_PROFILE* profile = SSL_get_selected_srtp_profile(const_cast<SSL*>(ssl));
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned digestLength = 0;
    const uint8_t* peerFingerprint = nullptr;
    // The get0 call adds no reference, so the certificate isn't freed here. It is null when the
    // peer sent none, and the user then gets a null fingerprint.
    X509* peer = SSL_get0_peer_certificate(ssl);
    int digested = peer ? X509_digest(peer, EVP_sha256(), digest, &digestLength) : 0;
    if (digested == 1 && digestLength == 32)
        peerFingerprint = digest;
    else if (debug)
        debug->printf("SSLSocketContext::AppsSslInfoCallback Failed to get fingerprint for client certificate %d %d",
                      peer ? 1 : 0, digested);
    // Keys and fingerprint are local arrays, so the user must copy them during the call. The
    // profile name is null when no SRTP profile was agreed.
    user->ExtractSrtpKeys(keys, profile ? profile->name : nullptr, peerFingerprint);
    OPENSSL_cleanse(keys, sizeof(keys));
}

// ---- OpenSSLInstance ---------------------------------------------------------------------------

OpenSSLInstance::OpenSSLInstance(IInstanceLog* log, bool server, const char* peerName, SSLSocketContext* socketContext)
    : log(log), server(server), peerName(peerName ? peerName : ""), socketContext(socketContext) {}

OpenSSLInstance::~OpenSSLInstance() {
    // No connection was made, so the two buffers, if any, still belong to the instance. After
    // SSL_set_bio they belong to ssl, and SSL_free releases them.
    if (!ssl) {
        BIO_free(input);
        BIO_free(output);
        return;
    }
    // Only a session of a completed and verified handshake is offered again, and only for the
    // same address and server name.
    SSL_SESSION* session = nullptr;
    // A reference of its own keeps the session alive past SSL_free. Waiting until the connection
    // ends also catches TLS 1.3 tickets, which arrive after the handshake.
    if (!server && handshakeDone && SSL_get_verify_result(ssl) == X509_V_OK) session = SSL_get1_session(ssl);
    SSL_free(ssl);
    // Freeing a connection that was not shut down cleanly marks its session not resumable.
    if (session && SSL_SESSION_is_resumable(session))
        socketContext->CacheSession(cacheKey, session);
    else if (session)
        SSL_SESSION_free(session);
}

// Must follow the library call directly on the same thread, because SSL_get_error also looks at
// the thread's error queue.
int OpenSSLInstance::HandleSSLCallResult(int result) {
    int error = SSL_get_error(ssl, result);
    switch (error) {
    case SSL_ERROR_WANT_WRITE:
        return OP_SSL_NEED_WRITE;
    case SSL_ERROR_WANT_READ:
        return OP_SSL_NEED_READ;
    case SSL_ERROR_NONE:
        handshakeDone = true;
        return 0;
    default:
        break;
    }
    if (ERR_peek_error()) {
        bool show = log && (log->LogOn(LOG_TLS) || log->LogOn(LOG_DTLS)) && debug;
        // The queue is emptied even when nothing is logged; entries left behind would turn a later
        // call's result on this thread into an error.
        while (unsigned long code = ERR_get_error()) {
            if (!show) continue;
            char text[256];
            ERR_error_string_n(code, text, sizeof(text));
            debug->printf("OpenSSLInstance::HandleSSLCallResult OpenSSL error %d %d %d:%s", result, error,
                          static_cast<int>(code), text);
        }
        return OP_SSL_ERROR;
    }
    TLS_LOG(log, "OpenSSLInstance::HandleSSLCallResult OpenSSL close %d %d", result, error);
    return OP_SSL_CLOSE;
}

int OpenSSLInstance::Handshake() {
    // The call that completes the handshake returns 0 and later ones return 1, so the caller sees
    // the completion once.
    if (handshakeDone) return 1;
    // SSL_read and SSL_write also drive the handshake, so it can be finished before this is asked.
    if (SSL_is_init_finished(ssl)) {
        handshakeDone = true;
        return 0;
    }
    return HandleSSLCallResult(server ? SSL_accept(ssl) : SSL_connect(ssl));
}

int OpenSSLInstance::Shutdown() {
    // 0 means that the own close notice is written and the peer's has not come yet, 1 that both
    // are done.
    int r = SSL_shutdown(ssl);
    return r >= 0 ? r : HandleSSLCallResult(r);
}

void OpenSSLInstance::SetShutdown() {
    // No notice is exchanged. With the sent flag set, SSL_free treats the connection as closed
    // cleanly, so the destructor can still cache the session.
    SSL_set_shutdown(ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
}

int OpenSSLInstance::ReadDecoded(void* buffer, size_t length) {
    int r = SSL_read(ssl, buffer, static_cast<int>(std::min<size_t>(length, INT_MAX)));
    return r > 0 ? r : HandleSSLCallResult(r);
}

int OpenSSLInstance::ReadEncoded(void* buffer, size_t length) {
    int r = BIO_read(output, buffer, static_cast<int>(std::min<size_t>(length, INT_MAX)));
    if (r > 0) return r;
    // An empty buffer is no failure of the connection.
    if (BIO_should_retry(output)) return OP_SSL_NEED_READ;
    return HandleSSLCallResult(r);
}

int OpenSSLInstance::WriteDecoded(const void* data, size_t length) {
    int r = SSL_write(ssl, data, static_cast<int>(std::min<size_t>(length, INT_MAX)));
    return r > 0 ? r : HandleSSLCallResult(r);
}

int OpenSSLInstance::WriteEncoded(const void* data, size_t length) {
    // BIO_write would return 0, which the check below takes for a failure.
    if (length == 0) return 0;
    int r = BIO_write(input, data, static_cast<int>(std::min<size_t>(length, INT_MAX)));
    return r > 0 ? r : HandleSSLCallResult(r);
}

bool OpenSSLInstance::DecodedPending() {
    // Counts decrypted bytes and also received ones not decoded yet. The latter may be only part
    // of a record, so ReadDecoded can still answer OP_SSL_NEED_READ.
    return SSL_pending(ssl) > 0 || BIO_ctrl_pending(input) > 0;
}

int OpenSSLInstance::EncodedPending() {
    return static_cast<int>(BIO_ctrl_pending(output));
}

void OpenSSLInstance::SetMtu(unsigned mtu) {
    SSL_CTX_set_options(sslContext, SSL_OP_NO_QUERY_MTU);
    SSL_set_mtu(ssl, mtu);
    BIO_ctrl(output, BIO_CTRL_DGRAM_SET_MTU, mtu, nullptr);
}

void OpenSSLInstance::SetUserData(USSLSocketContext* user) {
    SSL_set_app_data(ssl, user);
}

void OpenSSLInstance::GetAlpnSelected(const uint8_t** data, unsigned* length) {
    SSL_get0_alpn_selected(ssl, data, length);
    if (*length == 0) *data = nullptr;
}

bool OpenSSLInstance::SessionReused() const {
    return SSL_session_reused(ssl) == 1;
}

// ---- OpenSSL: provider, library contexts, connections ------------------------------------------

OpenSSL::OpenSSL() {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                         OPENSSL_INIT_ADD_ALL_DIGESTS,
                     nullptr);
    // Two slots on each connection let the static callbacks find their objects: the socket context
    // for client certificates, the instance for cookies.
    contextIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    instanceIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    random_bytes(cookieSecret, sizeof(cookieSecret));
}

OpenSSL::~OpenSSL() {
    CONF_modules_unload(1);
    OPENSSL_cleanse(cookieSecret, sizeof(cookieSecret));
}

ISSLProvider* GetSSLProvider() {
    return openssl_provider();
}

OpenSSL* openssl_provider() {
    // Built on the first call, which C++ does once even with several threads; the static callbacks
    // reach the provider through here.
    static OpenSSL provider;
    return &provider;
}

SSLSocketContext* OpenSSL::CreateSSLSocketContext(IInstanceLog* log) {
    return new SSLSocketContext(log);
}

void OpenSSL::SetDefaultClientCertificate(IInstanceLog* log, const uint8_t* data, size_t length) {
    if (log) defaultContext.log = log;
    defaultContext.SetClientCertificate(data, length, nullptr);
}

void OpenSSL::SetFallbackCertificateFile(const char* path) {
    fallbackFile = path ? path : "";
}

BioPtr OpenSSL::OpenFallbackFile() const {
    if (fallbackFile.empty()) return nullptr;
    return BioPtr(BIO_new_file(fallbackFile.c_str(), "r"));
}

bool OpenSSL::UseTrustStore(SSL_CTX* context) {
    // Reading the authorities (some 150 certificates) for every library context made at start-up
    // cost more than the rest of the start; one store serves them all and is only read.
    const char* file = std::getenv(X509_get_default_cert_file_env());
    const char* dir = std::getenv(X509_get_default_cert_dir_env());
    // The text records which paths the store was loaded from: file "/a.pem" and no directory give
    // "=/a.pem", a line break and "-". When the environment changes, the text differs and a new
    // store is loaded.
    std::string source =
        std::string(file ? "=" : "-") + (file ? file : "") + '\n' + (dir ? "=" : "-") + (dir ? dir : "");
    std::lock_guard<std::mutex> lock(trustMutex);
    if (!trustStore || source != trustSource) {
        std::unique_ptr<X509_STORE, SslFree> store(X509_STORE_new());
        if (!store || !X509_STORE_set_default_paths(store.get())) return false;
        trustStore = std::move(store);
        trustSource = std::move(source);
    }
    // The set1 call adds a reference, so contexts with an older store keep it alive after
    // trustStore is replaced.
    if (SSL_CTX_get_cert_store(context) != trustStore.get()) SSL_CTX_set1_cert_store(context, trustStore.get());
    return true;
}

SSL_CTX* OpenSSL::CreateNewSSLContext(SSLSocketContext* context, IInstanceLog* log, bool server, const uint8_t* data,
                                      size_t length) {
    const bool dtls = context->dtls;
    const SSL_METHOD* method = dtls ? (server ? DTLS_server_method() : DTLS_client_method())
                                    : (server ? TLS_server_method() : TLS_client_method());
    SslCtxPtr c(SSL_CTX_new(method));
    auto fail = [&]() -> SSL_CTX* {
        TLS_LOG(log, "OpenSSL::CreateNewSSLContext server:%s failed:%s (%p,%d)", server ? "true" : "false",
                ssl_error_text().c_str(), static_cast<const void*>(data), static_cast<int>(length));
        return nullptr;
    };
    if (!c) return fail();
    if (dtls) SSL_CTX_set_info_callback(c.get(), SSLSocketContext::AppsSslInfoCallback);
    context->ApplyTlsProfile(c.get());
    // The trust store comes with the first connection (UseTrustStore).

    if (!server && !dtls)
        SSL_CTX_set_verify(c.get(), SSL_VERIFY_PEER, nullptr);
    else if (server && dtls)
        SSL_CTX_set_verify(c.get(), SSL_VERIFY_PEER, accept_any_certificate);
    else
        SSL_CTX_set_verify(c.get(), SSL_VERIFY_NONE, nullptr);

    if (!context->alpn.empty())
        SSL_CTX_set_alpn_protos(c.get(), context->alpn.data(), static_cast<unsigned>(context->alpn.size()));
    // The library's own cache stays off; client sessions are kept by CacheSession, under the
    // address and server name.
    SSL_CTX_set_session_cache_mode(c.get(), SSL_SESS_CACHE_OFF);
    // The key exchange group the peers of DTLS-SRTP expect.
    if (dtls && !SSL_CTX_set1_groups_list(c.get(), "P-256")) return fail();
    // This call returns 0 on success, unlike its neighbours.
    if (context->srtp && SSL_CTX_set_tlsext_use_srtp(c.get(), SRTP_PROFILES) != 0) return fail();

    // A client context carries no certificate of its own; the callback parses and installs one
    // when a server asks.
    if (!server) {
        if (context->clientCertificate) SSL_CTX_set_client_cert_cb(c.get(), ClientCertificateRequestCallback);
        return c.release();
    }
    SSL_CTX_set_tlsext_servername_callback(c.get(), SSLSocketContext::ServerNameCallback);
    SSL_CTX_set_tlsext_servername_arg(c.get(), context);
    if (dtls) {
        SSL_CTX_set_read_ahead(c.get(), 1);
        SSL_CTX_set_cookie_generate_cb(c.get(), GenerateCookie);
        SSL_CTX_set_cookie_verify_cb(c.get(), VerifyCookie);
    }

    if (data && length > 0 && dtls) {
        BioPtr source(BIO_new_mem_buf(data, static_cast<int>(length)));
        if (!source) {
            TLS_LOG(log, "OpenSSL::CreateNewSSLContext BIO_new_mem_buf failed: %s", ssl_error_text().c_str());
            return nullptr;
        }
        X509Ptr certificate(PEM_read_bio_X509(source.get(), nullptr, nullptr, nullptr));
        if (!certificate) {
            TLS_LOG(log, "OpenSSL::CreateNewSSLContext reading certificate failed: %s", ssl_error_text().c_str());
            return nullptr;
        }
        // Rewinds the buffer, so the key may stand before the certificate in the data.
        BIO_reset(source.get());
        PkeyPtr key(PEM_read_bio_PrivateKey(source.get(), nullptr, nullptr, nullptr));
        if (!key) {
            TLS_LOG(log, "OpenSSL::CreateNewSSLContext reading private key failed: %s", ssl_error_text().c_str());
            return nullptr;
        }
        if (!SSL_CTX_use_certificate(c.get(), certificate.get()) || !SSL_CTX_use_PrivateKey(c.get(), key.get()) ||
            !SSL_CTX_check_private_key(c.get())) {
            TLS_LOG(log, "OpenSSL::CreateNewSSLContext using certificate/key failed: %s", ssl_error_text().c_str());
            return nullptr;
        }
        return c.release();
    }

    BioPtr source;
    if (!(data && length > 0)) {
        source = OpenFallbackFile();
        if (!source) return fail();
    }
    X509Ptr certificate;
    PkeyPtr publicKey, privateKey;
    if (ParseCertificate(log, data, length, &source, &certificate, &publicKey, &privateKey, true) != certificateValid)
        return fail();
    if (!SSL_CTX_use_certificate(c.get(), certificate.get()) || !SSL_CTX_use_PrivateKey(c.get(), privateKey.get()) ||
        !SSL_CTX_check_private_key(c.get())) {
        if (debug)
            debug->printf("SSLSocketContext::CreateNewSSLContext using certificate failed privateKey:%p error:%s",
                          static_cast<void*>(privateKey.get()), ssl_error_text().c_str());
        return fail();
    }
    // The chain is attached to the current certificate, so this follows SSL_CTX_use_certificate.
    // The set1 call takes its own references; the local chain is freed on return.
    ChainPtr chain = BuildChain(source.get(), certificate.get());
    if (!SSL_CTX_set1_chain(c.get(), chain.get())) {
        if (debug) debug->printf("SSLSocketContext::CreateNewSSLContext SSL_CTX_set1_chain failed");
        return fail();
    }
    return c.release();
}

// The caller owns the instance returned. Until it is released, the unique_ptr deletes it on each
// failing path, and null comes back.
ISSLInstance* OpenSSL::CreateSSLInstance(IInstanceLog* log, bool server, const char* peerName,
                                         SSLSocketContext* socketContext, const char* serverName) {
    SSLSocketContext* context = socketContext ? socketContext : &defaultContext;
    SSL_CTX* library = context->RoleContext(server);
    if (!library) return nullptr;
    auto instance = std::make_unique<OpenSSLInstance>(log, server, peerName, context);
    auto fail = [&]() -> ISSLInstance* {
        TLS_LOG(log, "OpenSSL::CreateSSLInstance server:%s failed:%s", server ? "true" : "false",
                ssl_error_text().c_str());
        return nullptr;
    };
    if (!UseTrustStore(library)) return fail();
    instance->ssl = SSL_new(library);
    if (!instance->ssl) return fail();
    SSL* ssl = instance->ssl;
    SSL_set_ex_data(ssl, contextIndex, context);
    SSL_set_ex_data(ssl, instanceIndex, instance.get());
    instance->sslContext = library;

    instance->input = BIO_new(BIO_s_mem());
    instance->output = BIO_new(BIO_s_mem());
    if (!instance->input || !instance->output) return fail();
    // An empty buffer must mean "try again"; with 0 the library would take it for the end of the
    // connection. ReadEncoded relies on the same retry flag.
    BIO_set_mem_eof_return(instance->input, -1);
    BIO_set_mem_eof_return(instance->output, -1);
    SSL_set_bio(ssl, instance->input, instance->output);
    // A write the library must retry may come from a copy of the data.
    SSL_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    if (server) {
        // Set on the connection, not on the shared context; ServerNameCallback carries it over.
        if (context->dtls) SSL_set_options(ssl, SSL_OP_COOKIE_EXCHANGE);
        SSL_set_accept_state(ssl);
        return instance.release();
    }

    // The name to check: the server name, or else the host that is connected to. An IP address
    // is never sent as SNI and is matched against the certificate's IP entries.
    bool named = serverName && *serverName;
    std::string host = named ? std::string(serverName) : host_of(instance->peerName);
    // A server name may also come in brackets: "[::1]" becomes "::1" and is then seen as a
    // literal.
    if (!host.empty() && host[0] == '[') host = host_of(host);
    bool literal = is_ip_literal(host);
    // Only a given server name is sent; a host taken from peerName serves the check below alone.
    if (named && !literal && !SSL_set_tlsext_host_name(ssl, serverName)) return fail();
    if (!context->dtls && !host.empty()) {
        bool set = literal ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1
                           : SSL_set1_host(ssl, host.c_str()) == 1;
        if (!set) return fail();
    }
    // Address and name both count, so "localhost:443" with name "a.example" and with name
    // "b.example" are separate entries, and the session of one is not offered to the other.
    instance->cacheKey = instance->peerName + "\n" + (named ? serverName : "");
    // DTLS sessions are stored but never resumed.
    if (!context->dtls) {
        if (SSL_SESSION* session = context->TakeSession(instance->cacheKey)) {
            SSL_set_session(ssl, session);
            SSL_SESSION_free(session);
        }
    }
    SSL_set_connect_state(ssl);
    return instance.release();
}

// Returning 0 goes on without a certificate; 1 hands certificate and key over to the library,
// which frees them.
int OpenSSL::ClientCertificateRequestCallback(SSL* ssl, X509** certificateOut, EVP_PKEY** keyOut) {
    OpenSSL* provider = openssl_provider();
    auto* context = static_cast<SSLSocketContext*>(SSL_get_ex_data(ssl, provider->contextIndex));
    if (!context) return 0;
    IInstanceLog* log = context->log;
    STACK_OF(X509_NAME)* names = SSL_get_client_CA_list(ssl);
    // An empty list of authorities means the server accepts any issuer, so it is treated like
    // none.
    if (names && sk_X509_NAME_num(names) == 0) names = nullptr;

    BioPtr source;
    if (context->certificate.empty()) source = provider->OpenFallbackFile();
    CertificateResult parsed = certificateParsingFailed;
    X509Ptr certificate;
    PkeyPtr publicKey, privateKey;
    if (!context->certificate.empty() || source)
        parsed = ParseCertificate(log, context->certificate.data(), context->certificate.size(), &source, &certificate,
                                  &publicKey, &privateKey, true);
    bool offer = false;
    if (parsed != certificateValid) {
        TLS_LOG(log, "OpenSSL::ClientCertificateRequestCallback ParseCertificate failed: %s",
                certificate_result_name(parsed));
    } else {
        ChainPtr chain = BuildChain(source.get(), certificate.get());
        offer = !names;
        for (int i = 0; names && !offer && i < sk_X509_NAME_num(names); ++i)
            offer = X509_NAME_cmp(X509_get_issuer_name(certificate.get()), sk_X509_NAME_value(names, i)) == 0;
        // The chain belongs to the certificate's slot: install the certificate first.
        if (offer && (!SSL_use_certificate(ssl, certificate.get()) || !SSL_use_PrivateKey(ssl, privateKey.get())))
            offer = false;
        // A chain certificate that can't be added is only logged; the offer stands. The add1 call
        // takes its own reference.
        for (int i = 0; offer && chain && i < sk_X509_num(chain.get()); ++i)
            if (!SSL_add1_chain_cert(ssl, sk_X509_value(chain.get(), i)))
                TLS_LOG(log, "OpenSSL::ClientCertificateRequestCallback SSL_add1_chain_cert failed: %s",
                        ssl_error_text().c_str());
    }
    if (log && log->LogOn(LOG_TLS)) {
        char issuer[256] = "no";
        if (offer) X509_NAME_oneline(X509_get_issuer_name(certificate.get()), issuer, sizeof(issuer));
        log->LogWrite("OpenSSL::ClientCertificateRequestCallback offering client cert:%s", issuer);
    }
    if (!offer) return 0;
    *certificateOut = certificate.release();
    *keyOut = privateKey.release();
    return 1;
}

bool OpenSSL::CookieFor(const std::string& peer, uint8_t out[20]) const {
    hmac mac;
    // SHA-1 gives 20 bytes, the size of out. The cookie depends only on the process's secret and
    // the peer name, so VerifyCookie can compute it again instead of looking up a stored one.
    mac.init(HASH_SHA1, cookieSecret, sizeof(cookieSecret));
    mac.update(peer.data(), peer.size());
    mac.final(out);
    return true;
}

int OpenSSL::GenerateCookie(SSL* ssl, unsigned char* cookie, unsigned* length) {
    OpenSSL* provider = openssl_provider();
    auto* instance = static_cast<OpenSSLInstance*>(SSL_get_ex_data(ssl, provider->instanceIndex));
    if (!instance || !provider->CookieFor(instance->PeerName(), cookie)) return 0;
    *length = 20;
    return 1;
}

int OpenSSL::VerifyCookie(SSL* ssl, const unsigned char* cookie, unsigned length) {
    OpenSSL* provider = openssl_provider();
    auto* instance = static_cast<OpenSSLInstance*>(SSL_get_ex_data(ssl, provider->instanceIndex));
    uint8_t expected[20];
    if (!instance || !provider->CookieFor(instance->PeerName(), expected)) return 0;
    // The length is checked first, so the comparison never reads past the cookie; CRYPTO_memcmp
    // takes the same time wherever the bytes differ.
    if (length == sizeof(expected) && CRYPTO_memcmp(cookie, expected, sizeof(expected)) == 0) return 1;
    if (debug) debug->printf("Verify cookie failed!");
    return 0;
}
