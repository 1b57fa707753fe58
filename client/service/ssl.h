#pragma once

// The program's one wrapper around the TLS library: the provider with its certificate tools,
// the TLS settings object with its library contexts and client session cache, and TLS or DTLS
// connections that run over memory buffers and never touch a socket.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <openssl/types.h>
#include <string>
#include <vector>

#include "client/core/btree.h"
#include "client/core/istd_list.h"
#include "client/service/socket.h"

class IInstanceLog;
typedef struct ssl_session_st SSL_SESSION; // as <openssl/ssl.h> declares it

// Results of every ISSLInstance operation whose library call did not succeed.
constexpr int OP_SSL_NEED_READ = -1;  // call again after feeding input
constexpr int OP_SSL_NEED_WRITE = -2; // call again after draining output
constexpr int OP_SSL_ERROR = -3;      // the library failed; its errors were logged
constexpr int OP_SSL_CLOSE = -4;      // the peer closed

enum CertificateResult : int32_t {
    certificateValid = 0,
    certificateParsingFailed = 1,
    certificatePublicKeyInvalid = 2,
    certificatePrivateKeyInvalid = 3,
    certificateChainInvalid = 4,
    certificateKeyNotUsable = 5,
};
// The name of a result, also its text in log lines.
const char* certificate_result_name(CertificateResult result);

// What ValidateCertificate tells of a certificate. Texts are replaced, the lists only grow.
struct CertificateInfo {
    std::string subject;            // one-line form, "/C=DE/O=.../CN=..."
    std::string issuer;             // the same form
    std::string fingerprint;        // SHA-256, 64 lower-case hex digits
    std::string serialNumber;       // lower-case hex, no "0x"
    std::string signatureAlgorithm; // long name; empty when unknown
    int32_t keyBits = 0;
    int32_t keyType = -1; // 0 RSA, 1 elliptic curve; unchanged for other key types
    int64_t notBefore = 0;
    int64_t notAfter = 0;
    std::vector<std::string> chain; // PEM of every certificate of the blob (with verifyChain only)
    std::vector<std::string> dnsNames;
    std::vector<std::string> ipAddresses;
};

// The argument of CreateCertificateSigningRequest.
struct CertificateSigningRequest {
    // 0 RSA 2048, 1 RSA 3072, 2 RSA 4096, 3 EC P-256, 4 EC P-384, 5 RSA 2048
    int32_t keyType = 0;
    std::string commonName;            // at most 64 bytes
    std::vector<std::string> dnsNames; // at least one, "DNS:name" or "IP:address"
    std::string privateKey;            // out: PEM
    std::string request;               // out: PEM
};

// The callback of DTLS users, set on a connection with SetUserData.
class USSLSocketContext {
public:
    // At the end of a DTLS handshake: 60 bytes of keying material (label "EXTRACTOR-dtls_srtp"),
    // the negotiated DTLS-SRTP profile (null when none) and the SHA-256 digest (32 bytes) of the
    // peer's certificate (null when the peer showed none). Compare the digest with the signalled
    // fingerprint before the keys are used.
    virtual void ExtractSrtpKeys(const uint8_t* keys, const char* profile, const uint8_t* peerFingerprint) = 0;

protected:
    ~USSLSocketContext() = default;
};

// One TLS or DTLS session over memory buffers: the owner feeds received ciphertext in
// (WriteEncoded), takes ciphertext to send out (EncodedPending, ReadEncoded), and reads and
// writes plaintext. Results below 0 are the OP_SSL_ values.
class ISSLInstance {
public:
    virtual ~ISSLInstance() = default;
    // 1 when completed before, 0 when it completed now, else a result below 0.
    virtual int Handshake() = 0;
    // 0 close_notify sent, 1 shutdown complete, else a result below 0.
    virtual int Shutdown() = 0;
    // Marks the session cleanly shut down without sending anything, so it stays resumable.
    virtual void SetShutdown() = 0;
    virtual int ReadDecoded(void* buffer, size_t length) = 0;
    virtual int ReadEncoded(void* buffer, size_t length) = 0;
    virtual int WriteDecoded(const void* data, size_t length) = 0;
    virtual int WriteEncoded(const void* data, size_t length) = 0;
    // Plaintext waits, or received ciphertext has not been processed yet.
    virtual bool DecodedPending() = 0;
    // Ciphertext bytes waiting to be sent.
    virtual int EncodedPending() = 0;
    // Record size of a DTLS session; shared by every connection of its library context.
    virtual void SetMtu(unsigned mtu) = 0;
    virtual void SetUserData(USSLSocketContext* user) = 0;
    // The protocol ALPN selected; length 0 and null data when none.
    virtual void GetAlpnSelected(const uint8_t** data, unsigned* length) = 0;
};

class SSLSocketContext;

// One cached TLS client session: in the context's list (newest first) and in the ring of its
// peer, whose head is the peer entry itself.
class SSLCachedClientSession : public istd::listElement<SSLCachedClientSession> {
public:
    SSLCachedClientSession() = default;
    ~SSLCachedClientSession() override;

    SSLCachedClientSession* ringPrev = this;
    SSLCachedClientSession* ringNext = this;
    SSLSocketContext* socketContext = nullptr;
    SSL_SESSION* session = nullptr; // one reference, held by the cache
};

// The ring head of one peer's cached sessions, found by its name.
class SSLClientSessionPeer : public SSLCachedClientSession, public btree {
public:
    explicit SSLClientSessionPeer(std::string name) : name(std::move(name)) {}
    int compare(const void* key) const override;
    int compare(const btree* node) const override;

    std::string name;
};

// TLS settings beyond those of every socket context.
class ISSLSocketContext : public ISocketContext {
public:
    // The PEM blob set last (certificate, chain, key), or null with length 0.
    virtual const uint8_t* GetCertificate(size_t* length) = 0;
};

// The TLS settings of one user: certificate and key, ALPN list, profile, DTLS, the library
// contexts built from them, and a cache of TLS client sessions. Event-loop thread only. The
// owner deletes it after every connection made from it is gone.
class SSLSocketContext : public ISSLSocketContext {
    friend class OpenSSL;
    friend class OpenSSLInstance;

public:
    explicit SSLSocketContext(IInstanceLog* log = nullptr);
    ~SSLSocketContext() override;
    SSLSocketContext(const SSLSocketContext&) = delete;
    SSLSocketContext& operator=(const SSLSocketContext&) = delete;

    void SetDtls(bool srtp) override;
    void SetServerCertificate(const uint8_t* data, size_t length, const char* hostName) override;
    void SetClientCertificate(const uint8_t* data, size_t length, const char* hostName) override;
    const uint8_t* GetCertificateFingerprint(size_t* length) override;
    void DisableClientCertificate() override;
    void SetALPNProcotols(const char* const* protocols) override;
    void SetTlsProfile(int profile) override;
    const uint8_t* GetCertificate(size_t* length) override;

    // The profile's settings on a library context; failures are logged, the caller goes on.
    void ApplyTlsProfile(SSL_CTX* context);

    // Inspection, for the owner and for tests.
    int SessionCount() const { return sessionCount; }
    const std::vector<uint8_t>& AlpnWire() const { return alpn; }

private:
    void SetCertificate(bool server, const uint8_t* data, size_t length, const char* hostName);
    // The library context of a role, built when absent; null when it cannot be built.
    SSL_CTX* RoleContext(bool server);

    // Session cache
    void CacheSession(const std::string& key, SSL_SESSION* session);
    // The newest session cached for the key, taken out of the cache (one reference), or null.
    SSL_SESSION* TakeSession(const std::string& key);
    void RemoveSession(SSLCachedClientSession* entry);

    static int ServerNameCallback(SSL* ssl, int* alert, void* arg);
    static void AppsSslInfoCallback(const SSL* ssl, int where, int ret);

    IInstanceLog* log;
    std::vector<uint8_t> certificate;
    std::unique_ptr<uint8_t[]> fingerprint;
    size_t fingerprintLength = 0;
    bool dtls = false;
    bool srtp = false;
    bool clientCertificate = true;
    int32_t tlsProfile = 1;
    SSL_CTX* clientContext = nullptr;
    SSL_CTX* serverContext = nullptr;
    std::vector<uint8_t> alpn;
    btree* sessionPeers = nullptr;
    istd::list<SSLCachedClientSession> sessions;
    int32_t sessionCount = 0;
};

// Certificate tools. A null log logs nothing; returned buffers belong to the caller.
class ICertificates {
public:
    // type: 0 MD5, 1 SHA-1, 2 SHA-224, 3 SHA-256, 4 SHA-384, 5 SHA-512. A 64-byte buffer, zero
    // beyond the digest. Without data the fallback certificate file is digested.
    virtual std::unique_ptr<uint8_t[]> CertificateFingerprint(IInstanceLog* log, const uint8_t* data, size_t length,
                                                              size_t* digestLength, int type) = 0;
    // A self-signed certificate with its key as one PEM blob (no terminator); type 0 only. An X.509 v3
    // certificate whose subject alternative names are localhost, 127.0.0.1, ::1 and hostName (when
    // given): browsers refuse a server certificate that names its host only in the common name.
    virtual std::unique_ptr<uint8_t[]> CreateCertificate(IInstanceLog* log, size_t* length, int type,
                                                         const char* hostName = nullptr) = 0;
    virtual CertificateResult ValidateCertificate(IInstanceLog* log, const uint8_t* data, size_t length,
                                                  CertificateInfo* info, bool needKey, bool verifyChain) = 0;
    virtual bool CreateCertificateSigningRequest(IInstanceLog* log, CertificateSigningRequest* request) = 0;
    virtual std::unique_ptr<uint8_t[]> PemToDer(IInstanceLog* log, const char* text, size_t* length) = 0;
    virtual std::string DerToPem(IInstanceLog* log, const uint8_t* data, size_t length) = 0;

protected:
    ~ICertificates() = default;
};

// The process-wide provider of TLS contexts and connections; never deleted by its users.
class ISSLProvider : public ICertificates {
public:
    // A new context with the defaults, owned by the caller.
    virtual SSLSocketContext* CreateSSLSocketContext(IInstanceLog* log) = 0;
    // A new connection owned by the caller, or null. peerName: the session-cache key of a client
    // (the address it connects to); serverName: the name sent as SNI and checked in the server's
    // certificate. A null context means the provider's default context.
    virtual ISSLInstance* CreateSSLInstance(IInstanceLog* log, bool server, const char* peerName,
                                            SSLSocketContext* socketContext, const char* serverName) = 0;
    // The certificate connections without a context offer when a server asks for one.
    virtual void SetDefaultClientCertificate(IInstanceLog* log, const uint8_t* data, size_t length) = 0;
    // The PEM file a server context without certificate falls back to.
    virtual void SetFallbackCertificateFile(const char* path) = 0;

protected:
    ~ISSLProvider() = default;
};

// The provider; built on the first call (thread-safe), destroyed at process exit.
ISSLProvider* GetSSLProvider();

// Where a server without certificate looks for one, unless SetFallbackCertificateFile says else.
constexpr const char* DEFAULT_FALLBACK_CERTIFICATE_FILE = "/home/root/ssl_cert/server.pem";
