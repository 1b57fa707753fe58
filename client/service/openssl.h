#pragma once

// The OpenSSL realisation of the TLS layer; users hold the interfaces of ssl.h.

#include <memory>
#include <mutex>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <string>

#include "client/core/debug.h"
#include "client/service/ssl.h"

// A trace line under LOG_TLS of a log that may be null.
#define TLS_LOG(log, ...)                                                                                              \
    do {                                                                                                               \
        const IInstanceLog* tls_log_ = (log);                                                                          \
        if (tls_log_ && tls_log_->LogOn(LOG_TLS)) tls_log_->LogWrite(__VA_ARGS__);                                     \
    } while (0)

// Owners of library objects.
struct SslFree {
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
    void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
    void operator()(X509_REQ* p) const { X509_REQ_free(p); }
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
    void operator()(SSL* p) const { SSL_free(p); }
    void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};
using BioPtr = std::unique_ptr<BIO, SslFree>;
using X509Ptr = std::unique_ptr<X509, SslFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, SslFree>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslFree>;
using ChainPtr = std::unique_ptr<STACK_OF(X509), SslFree>;

// The text of the oldest queued library error (empty when none); the queue is cleared.
std::string ssl_error_text();

class OpenSSLInstance : public ISSLInstance {
    friend class OpenSSL;

public:
    OpenSSLInstance(IInstanceLog* log, bool server, const char* peerName, SSLSocketContext* socketContext);
    ~OpenSSLInstance() override;

    int Handshake() override;
    int Shutdown() override;
    void SetShutdown() override;
    int ReadDecoded(void* buffer, size_t length) override;
    int ReadEncoded(void* buffer, size_t length) override;
    int WriteDecoded(const void* data, size_t length) override;
    int WriteEncoded(const void* data, size_t length) override;
    bool DecodedPending() override;
    int EncodedPending() override;
    void SetMtu(unsigned mtu) override;
    void SetUserData(USSLSocketContext* user) override;
    void GetAlpnSelected(const uint8_t** data, unsigned* length) override;

    const std::string& PeerName() const { return peerName; }
    // Whether the session was resumed from the cache (for the owner's trace and for tests).
    bool SessionReused() const;
    SSL* Native() const { return ssl; }

private:
    int HandleSSLCallResult(int result);

    IInstanceLog* log;
    SSL* ssl = nullptr;
    BIO* input = nullptr;  // owned by ssl once attached
    BIO* output = nullptr; // owned by ssl once attached
    SSL_CTX* sslContext = nullptr;
    bool handshakeDone = false;
    bool server;
    std::string peerName;
    std::string cacheKey; // peer address and server name: a session is offered only for both
    SSLSocketContext* socketContext;
};

class OpenSSL : public ISSLProvider {
public:
    OpenSSL();
    ~OpenSSL();

    std::unique_ptr<uint8_t[]> CertificateFingerprint(IInstanceLog* log, const uint8_t* data, size_t length,
                                                      size_t* digestLength, int type) override;
    std::unique_ptr<uint8_t[]> CreateCertificate(IInstanceLog* log, size_t* length, int type,
                                                 const char* hostName = nullptr) override;
    SSLSocketContext* CreateSSLSocketContext(IInstanceLog* log) override;
    ISSLInstance* CreateSSLInstance(IInstanceLog* log, bool server, const char* peerName,
                                    SSLSocketContext* socketContext, const char* serverName) override;
    CertificateResult ValidateCertificate(IInstanceLog* log, const uint8_t* data, size_t length, CertificateInfo* info,
                                          bool needKey, bool verifyChain) override;
    bool CreateCertificateSigningRequest(IInstanceLog* log, CertificateSigningRequest* request) override;
    std::unique_ptr<uint8_t[]> PemToDer(IInstanceLog* log, const char* text, size_t* length) override;
    std::string DerToPem(IInstanceLog* log, const uint8_t* data, size_t length) override;
    void SetDefaultClientCertificate(IInstanceLog* log, const uint8_t* data, size_t length) override;
    void SetFallbackCertificateFile(const char* path) override;

    // Certificate, public key and (with needKey) private key from a PEM source. Without a given
    // source (*source null) one is made over the data and handed back; the source is rewound.
    static CertificateResult ParseCertificate(IInstanceLog* log, const uint8_t* data, size_t length, BioPtr* source,
                                              X509Ptr* certificate, PkeyPtr* publicKey, PkeyPtr* privateKey,
                                              bool needKey);
    // The chain of the leaf built from every certificate of the source, without the leaf.
    static ChainPtr BuildChain(BIO* source, X509* leaf);
    // The fallback certificate file, opened for reading (null when it cannot be).
    BioPtr OpenFallbackFile() const;

    SSL_CTX* CreateNewSSLContext(SSLSocketContext* context, IInstanceLog* log, bool server, const uint8_t* data,
                                 size_t length);
    static int ClientCertificateRequestCallback(SSL* ssl, X509** certificate, EVP_PKEY** key);
    // Gives the library context the trust store of the system's authorities that every context
    // shares, read on the first call (and again once SSL_CERT_FILE or SSL_CERT_DIR changed); false
    // when it cannot be made. Any thread.
    bool UseTrustStore(SSL_CTX* context);

    // DTLS cookies: an HMAC over the peer's address under a key drawn once per process.
    static int GenerateCookie(SSL* ssl, unsigned char* cookie, unsigned* length);
    static int VerifyCookie(SSL* ssl, const unsigned char* cookie, unsigned length);
    bool CookieFor(const std::string& peer, uint8_t out[20]) const;

    int contextIndex = -1;  // ex-data of a connection: its SSLSocketContext
    int instanceIndex = -1; // ex-data of a connection: its OpenSSLInstance
    SSLSocketContext defaultContext;

private:
    uint8_t cookieSecret[16];
    std::mutex trustMutex;
    std::unique_ptr<X509_STORE, SslFree> trustStore; // under trustMutex
    std::string trustSource;                         // the variables it was read with, under trustMutex
    std::string fallbackFile = DEFAULT_FALLBACK_CERTIFICATE_FILE;
};

// The provider as its own type, for the layer's internals.
OpenSSL* openssl_provider();
