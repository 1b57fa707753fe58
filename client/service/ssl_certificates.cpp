// Certificate tools of the TLS provider: digests, a self-signed certificate, validation,
// signing requests, PEM and DER.

#include <arpa/inet.h>
#include <cctype>
#include <climits>
#include <cstring>
#include <ctime>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "client/core/base64.h"
#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/core/str.h"
#include "client/service/openssl.h"

namespace {

// The text of a memory BIO; empty when it holds none.
std::string bio_text(BIO* bio) {
    BUF_MEM* memory = nullptr;
    BIO_get_mem_ptr(bio, &memory);
    if (!memory || !memory->data || memory->length == 0) return {};
    return std::string(memory->data, memory->length);
}

struct NamesFree {
    void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
};

// The subject alternative names of the local certificate: the loopback names and the host name that
// the start page uses (an address literal becomes an IP entry).
std::string alternative_names(const char* hostName) {
    std::string names = "DNS:localhost,IP:127.0.0.1,IP:::1";
    if (!hostName || !*hostName || !std::strcmp(hostName, "localhost") || !std::strcmp(hostName, "127.0.0.1") ||
        !std::strcmp(hostName, "::1"))
        return names;
    for (const char* c = hostName; *c; c++) // a name with a separator of the list is no host name
        if (*c == ',' || *c == ' ' || (unsigned char)*c < 0x21 || (unsigned char)*c > 0x7e) return names;
    std::string host = hostName;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    unsigned char address[16];
    bool ip = inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
    return names + (ip ? ",IP:" : ",DNS:") + host;
}

bool add_extension(X509* certificate, X509V3_CTX* context, int nid, const std::string& value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value.c_str());
    if (!extension) return false;
    bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

bool add_server_extensions(X509* certificate, const char* hostName) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    return add_extension(certificate, &context, NID_basic_constraints, "critical,CA:FALSE") &&
           add_extension(certificate, &context, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
           add_extension(certificate, &context, NID_ext_key_usage, "serverAuth") &&
           add_extension(certificate, &context, NID_subject_key_identifier, "hash") &&
           add_extension(certificate, &context, NID_subject_alt_name, alternative_names(hostName));
}

int64_t asn1_time_ms(const ASN1_TIME* time) {
    struct tm t {};
    if (!time || ASN1_TIME_to_tm(time, &t) != 1) return 0;
    return tm_to_time_ms(&t);
}

// Chain verification of a blob: only its own certificates are anchors, and a missing issuer is
// accepted where the library reports it, at the end of the chain built so far.
int verify_blob_chain(int ok, X509_STORE_CTX* context) {
    if (ok) return 1;
    int error = X509_STORE_CTX_get_error(context);
    int depth = X509_STORE_CTX_get_error_depth(context);
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context);
    int count = chain ? sk_X509_num(chain) : 0;
    // A lone leaf without its issuer is reported as an unverifiable leaf signature.
    bool missingIssuer = error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
                         error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
                         error == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE;
    if (missingIssuer && depth == count - 1) return 1;
    if (debug) debug->printf("X509 certificate error %d (depth %d) chainCount:%d", error, depth, count);
    return 0;
}

// Every certificate of the source, in order; the source is rewound.
std::vector<X509Ptr> read_all_certificates(BIO* source) {
    std::vector<X509Ptr> all;
    BIO_reset(source);
    while (X509* c = PEM_read_bio_X509(source, nullptr, nullptr, nullptr)) all.emplace_back(c);
    ERR_clear_error(); // the end of the blob
    BIO_reset(source);
    return all;
}

const EVP_MD* digest_of_type(int type) {
    switch (type) {
    case 0:
        return EVP_md5();
    case 1:
        return EVP_sha1();
    case 2:
        return EVP_sha224();
    case 3:
        return EVP_sha256();
    case 4:
        return EVP_sha384();
    case 5:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

bool add_extension(STACK_OF(X509_EXTENSION) * extensions, int nid, const char* value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, nullptr, nid, value);
    if (!extension) return false;
    if (!sk_X509_EXTENSION_push(extensions, extension)) {
        X509_EXTENSION_free(extension);
        return false;
    }
    return true;
}

} // namespace

const char* certificate_result_name(CertificateResult result) {
    switch (result) {
    case certificateValid:
        return "certificateValid";
    case certificateParsingFailed:
        return "certificateParsingFailed";
    case certificatePublicKeyInvalid:
        return "certificatePublicKeyInvalid";
    case certificatePrivateKeyInvalid:
        return "certificatePrivateKeyInvalid";
    case certificateChainInvalid:
        return "certificateChainInvalid";
    case certificateKeyNotUsable:
        return "certificateKeyNotUsable";
    }
    return "unknown";
}

CertificateResult OpenSSL::ParseCertificate(IInstanceLog* log, const uint8_t* data, size_t length, BioPtr* source,
                                            X509Ptr* certificate, PkeyPtr* publicKey, PkeyPtr* privateKey,
                                            bool needKey) {
    if (!*source) {
        if (!data || length > INT_MAX) {
            TLS_LOG(log, "OpenSSL::ParseCertificate BIO_new_mem_buf failed: %s", "no data");
            return certificateParsingFailed;
        }
        source->reset(BIO_new_mem_buf(data, static_cast<int>(length)));
        if (!*source) {
            TLS_LOG(log, "OpenSSL::ParseCertificate BIO_new_mem_buf failed: %s", ssl_error_text().c_str());
            return certificateParsingFailed;
        }
    }
    BIO* bio = source->get();
    certificate->reset(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    if (!*certificate) {
        TLS_LOG(log, "OpenSSL::ParseCertificate reading certificate failed: %s", ssl_error_text().c_str());
        return certificateParsingFailed;
    }
    publicKey->reset(X509_get_pubkey(certificate->get()));
    if (!*publicKey) {
        TLS_LOG(log, "OpenSSL::ParseCertificate reading public key failed: %s", ssl_error_text().c_str());
        return certificatePublicKeyInvalid;
    }
    if (!needKey) return certificateValid;
    BIO_reset(bio);
    privateKey->reset(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    if (!*privateKey) {
        TLS_LOG(log, "OpenSSL::ParseCertificate reading private key failed: %s", ssl_error_text().c_str());
        return certificatePrivateKeyInvalid;
    }
    BIO_reset(bio);
    return certificateValid;
}

ChainPtr OpenSSL::BuildChain(BIO* source, X509* leaf) {
    std::unique_ptr<X509_STORE, SslFree> store(X509_STORE_new());
    std::unique_ptr<X509_STORE_CTX, SslFree> verify(X509_STORE_CTX_new());
    if (!store || !verify) return nullptr;
    for (auto& c : read_all_certificates(source)) X509_STORE_add_cert(store.get(), c.get());
    if (!X509_STORE_CTX_init(verify.get(), store.get(), leaf, nullptr)) return nullptr;
    X509_STORE_CTX_set_purpose(verify.get(), X509_PURPOSE_ANY);
    X509_verify_cert(verify.get()); // only the chain it builds counts
    ERR_clear_error();
    ChainPtr chain(X509_STORE_CTX_get1_chain(verify.get()));
    if (chain && sk_X509_num(chain.get()) > 0) X509_free(sk_X509_shift(chain.get()));
    return chain;
}

std::unique_ptr<uint8_t[]> OpenSSL::CertificateFingerprint(IInstanceLog* log, const uint8_t* data, size_t length,
                                                           size_t* digestLength, int type) {
    if (digestLength) *digestLength = 0;
    X509Ptr certificate;
    if (data && length > 0) {
        BioPtr source(length <= INT_MAX ? BIO_new_mem_buf(data, static_cast<int>(length)) : nullptr);
        if (!source) {
            TLS_LOG(log, "OpenSSL::CertificateFingerprint BIO_new_mem_buf failed: %s", ssl_error_text().c_str());
            return nullptr;
        }
        certificate.reset(PEM_read_bio_X509(source.get(), nullptr, nullptr, nullptr));
        if (!certificate) {
            TLS_LOG(log, "OpenSSL::CertificateFingerprint reading certificate failed: %s", ssl_error_text().c_str());
            return nullptr;
        }
    } else {
        BioPtr file = OpenFallbackFile();
        if (file) certificate.reset(PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr));
        if (!certificate) {
            ERR_clear_error();
            TLS_LOG(log, "OpenSSL::CertificateFingerprint Error loading cert into memory %d", file ? 1 : 0);
            return nullptr;
        }
    }
    const EVP_MD* md = digest_of_type(type);
    if (!md) {
        if (debug) debug->printf("OpenSSL::CertificateFingerprintError unsupported method");
        return nullptr;
    }
    auto out = std::make_unique<uint8_t[]>(EVP_MAX_MD_SIZE);
    std::memset(out.get(), 0, EVP_MAX_MD_SIZE);
    unsigned n = 0;
    if (X509_digest(certificate.get(), md, out.get(), &n) != 1) {
        TLS_LOG(log, "OpenSSL::CertificateFingerprintError creating the certificate fingerprint.");
        return nullptr;
    }
    if (digestLength) *digestLength = n;
    return out;
}

std::unique_ptr<uint8_t[]> OpenSSL::CreateCertificate(IInstanceLog* log, size_t* length, int type,
                                                      const char* hostName) {
    if (length) *length = 0;
    if (type != 0) {
        TLS_LOG(log, "OpenSSL::CreateCertificate unknown certificate type %d", type);
        return nullptr;
    }
    std::unique_ptr<EVP_PKEY_CTX, SslFree> keygen(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    if (!keygen || EVP_PKEY_keygen_init(keygen.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(keygen.get(), 2048) <= 0) {
        TLS_LOG(log, "OpenSSL::CreateCertificate EVP_PKEY_keygen_init or EVP_PKEY_CTX_set_rsa_keygen_bits failed:%s",
                ssl_error_text().c_str());
        return nullptr;
    }
    EVP_PKEY* made = nullptr;
    if (EVP_PKEY_keygen(keygen.get(), &made) <= 0) {
        TLS_LOG(log, "OpenSSL::CreateCertificate EVP_PKEY_keygen failed:%s", ssl_error_text().c_str());
        return nullptr;
    }
    PkeyPtr key(made);
    X509Ptr certificate(X509_new());
    if (!certificate) {
        TLS_LOG(log, "OpenSSL::CreateCertificate cannot create the X509 structure %s", ssl_error_text().c_str());
        return nullptr;
    }
    X509_set_version(certificate.get(), 2); // v3: the extensions below need it
    int64_t serial = get_time_ms();
    ASN1_INTEGER_set_int64(X509_get_serialNumber(certificate.get()), serial ? serial : 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3650L * 24 * 60 * 60);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME* name = X509_get_subject_name(certificate.get());
    if (!name) {
        TLS_LOG(log, "OpenSSL::CreateCertificate cannot get x509 subject name %s", ssl_error_text().c_str());
        return nullptr;
    }
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("DE"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("quorvalinde"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    X509_set_issuer_name(certificate.get(), name);
    if (!add_server_extensions(certificate.get(), hostName)) {
        TLS_LOG(log, "OpenSSL::CreateCertificate cannot add the extensions %s", ssl_error_text().c_str());
        return nullptr;
    }
    if (!X509_sign(certificate.get(), key.get(), EVP_sha256())) {
        TLS_LOG(log, "OpenSSL::CreateCertificate cannot sign the certificate %s", ssl_error_text().c_str());
        return nullptr;
    }
    BioPtr certText(BIO_new(BIO_s_mem())), keyText(BIO_new(BIO_s_mem()));
    if (!certText || !keyText) return nullptr;
    PEM_write_bio_X509(certText.get(), certificate.get());
    PEM_write_bio_PKCS8PrivateKey(keyText.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::string a = bio_text(certText.get()), b = bio_text(keyText.get());
    ERR_clear_error();
    if (a.empty() || b.empty()) return nullptr;
    auto out = std::make_unique<uint8_t[]>(a.size() + b.size());
    std::memcpy(out.get(), a.data(), a.size());
    std::memcpy(out.get() + a.size(), b.data(), b.size());
    if (length) *length = a.size() + b.size();
    return out;
}

CertificateResult OpenSSL::ValidateCertificate(IInstanceLog* log, const uint8_t* data, size_t length,
                                               CertificateInfo* info, bool needKey, bool verifyChain) {
    BioPtr source;
    X509Ptr certificate;
    PkeyPtr publicKey, privateKey;
    CertificateResult parsed =
        ParseCertificate(log, data, length, &source, &certificate, &publicKey, &privateKey, needKey);
    if (parsed != certificateValid) return parsed;

    if (verifyChain) {
        std::unique_ptr<X509_STORE, SslFree> store(X509_STORE_new());
        std::unique_ptr<X509_STORE_CTX, SslFree> verify(X509_STORE_CTX_new());
        if (!store || !verify) return certificateChainInvalid;
        for (auto& c : read_all_certificates(source.get())) {
            X509_STORE_add_cert(store.get(), c.get());
            if (info) {
                BioPtr text(BIO_new(BIO_s_mem()));
                if (text && PEM_write_bio_X509(text.get(), c.get())) info->chain.push_back(bio_text(text.get()));
            }
        }
        X509_STORE_set_verify_cb(store.get(), verify_blob_chain);
        int verified = 0;
        if (X509_STORE_CTX_init(verify.get(), store.get(), certificate.get(), nullptr)) {
            X509_STORE_CTX_set_purpose(verify.get(), X509_PURPOSE_ANY);
            verified = X509_verify_cert(verify.get());
        }
        if (verified != 1) {
            TLS_LOG(log, "OpenSSL::ValidateCertificate couldn't verify certificate chain error:%s",
                    X509_verify_cert_error_string(X509_STORE_CTX_get_error(verify.get())));
            ERR_clear_error();
            return certificateChainInvalid;
        }
    }

    {
        SslCtxPtr probe(SSL_CTX_new(TLS_server_method()));
        bool usable = false;
        if (probe) {
            SSL_CTX_set_security_level(probe.get(), 1);
            usable = SSL_CTX_use_certificate(probe.get(), certificate.get()) == 1;
            if (usable && privateKey)
                usable = SSL_CTX_use_PrivateKey(probe.get(), privateKey.get()) == 1 &&
                         SSL_CTX_check_private_key(probe.get()) == 1;
        }
        if (!usable && needKey) {
            TLS_LOG(log, "OpenSSL::ValidateCertificate couldn't load cert/key error:%s", ssl_error_text().c_str());
            return certificateKeyNotUsable;
        }
        ERR_clear_error();
    }

    if (!info) return certificateValid;
    EVP_PKEY* key = privateKey ? privateKey.get() : publicKey.get();
    info->keyBits = EVP_PKEY_get_bits(key);
    int keyId = EVP_PKEY_get_base_id(key);
    if (keyId == EVP_PKEY_EC)
        info->keyType = 1;
    else if (keyId == EVP_PKEY_RSA)
        info->keyType = 0;
    else
        TLS_LOG(log, "OpenSSL::ValidateCertificate unknown key type %d", keyId);

    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned digestLength = 0;
    if (X509_digest(certificate.get(), EVP_sha256(), digest, &digestLength) == 1) {
        char hex[2 * EVP_MAX_MD_SIZE + 1];
        str::to_hex(digest, digestLength, hex);
        info->fingerprint = hex;
    }
    if (BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate.get()), nullptr)) {
        if (char* hex = BN_bn2hex(serial)) {
            std::string text = hex;
            for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            info->serialNumber = text;
            OPENSSL_free(hex);
        }
        BN_free(serial);
    }
    int signature = X509_get_signature_nid(certificate.get());
    const char* algorithm = signature != NID_undef ? OBJ_nid2ln(signature) : nullptr;
    info->signatureAlgorithm = algorithm ? algorithm : "";
    if (char* subject = X509_NAME_oneline(X509_get_subject_name(certificate.get()), nullptr, 0)) {
        info->subject = subject;
        OPENSSL_free(subject);
    }
    if (char* issuer = X509_NAME_oneline(X509_get_issuer_name(certificate.get()), nullptr, 0)) {
        info->issuer = issuer;
        OPENSSL_free(issuer);
    }
    info->notAfter = asn1_time_ms(X509_get0_notAfter(certificate.get()));
    info->notBefore = asn1_time_ms(X509_get0_notBefore(certificate.get()));

    std::unique_ptr<GENERAL_NAMES, NamesFree> names(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate.get(), NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type == GEN_DNS) {
            const ASN1_IA5STRING* text = name->d.dNSName;
            info->dnsNames.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                                        static_cast<size_t>(ASN1_STRING_length(text)));
        } else if (name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* raw = name->d.iPAddress;
            int n = ASN1_STRING_length(raw);
            char text[INET6_ADDRSTRLEN] = "";
            // Anything but four or sixteen bytes is no address.
            if ((n == 4 || n == 16) &&
                inet_ntop(n == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(raw), text, sizeof(text)))
                info->ipAddresses.emplace_back(text);
        }
    }
    ERR_clear_error();
    return certificateValid;
}

bool OpenSSL::CreateCertificateSigningRequest(IInstanceLog* log, CertificateSigningRequest* request) {
    if (request->commonName.empty() || request->commonName.size() >= 65) {
        TLS_LOG(log, "OpenSSL::CreateCertificateSigningRequest commonName invalid (must be set, max length 64):%s",
                request->commonName.c_str());
        return false;
    }
    if (request->dnsNames.empty()) {
        TLS_LOG(log, "OpenSSL::CreateCertificateSigningRequest you must hand at least one DNS name");
        return false;
    }
    int rsaBits = 0, curve = 0;
    switch (request->keyType) {
    case 0:
    case 5:
        rsaBits = 2048;
        break;
    case 1:
        rsaBits = 3072;
        break;
    case 2:
        rsaBits = 4096;
        break;
    case 3:
        curve = NID_X9_62_prime256v1;
        break;
    case 4:
        curve = NID_secp384r1;
        break;
    default:
        break;
    }
    std::unique_ptr<EVP_PKEY_CTX, SslFree> keygen(
        rsaBits || curve ? EVP_PKEY_CTX_new_id(rsaBits ? EVP_PKEY_RSA : EVP_PKEY_EC, nullptr) : nullptr);
    if (!keygen || EVP_PKEY_keygen_init(keygen.get()) <= 0) {
        TLS_LOG(log, "OpenSSL::CreateCertificateSigningRequest EVP_PKEY_keygen_init failed:%s",
                ssl_error_text().c_str());
        return false;
    }
    if (rsaBits && EVP_PKEY_CTX_set_rsa_keygen_bits(keygen.get(), rsaBits) <= 0) {
        TLS_LOG(log, "OpenSSL::CreateCertificateSigningRequest EVP_PKEY_CTX_set_rsa_keygen_bits failed:%s",
                ssl_error_text().c_str());
        return false;
    }
    if (curve && EVP_PKEY_CTX_set_ec_paramgen_curve_nid(keygen.get(), curve) <= 0) {
        TLS_LOG(log, "OpenSSL::CreateCertificateSigningRequest EVP_PKEY_CTX_set_ec_paramgen_curve_nid failed:%s",
                ssl_error_text().c_str());
        return false;
    }
    EVP_PKEY* made = nullptr;
    if (EVP_PKEY_keygen(keygen.get(), &made) <= 0) {
        TLS_LOG(log, "OpenSSL::CreateCertificateSigningRequest EVP_PKEY_keygen failed:%s", ssl_error_text().c_str());
        return false;
    }
    PkeyPtr key(made);
    std::unique_ptr<X509_REQ, SslFree> req(X509_REQ_new());
    if (!req || !X509_REQ_set_version(req.get(), 0)) {
        TLS_LOG(log, "OpenSSL::CreateCertificateSigningRequest X509_REQ_set_version failed:%s",
                ssl_error_text().c_str());
        return false;
    }
    if (!X509_NAME_add_entry_by_txt(X509_REQ_get_subject_name(req.get()), "CN", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>(request->commonName.c_str()), -1, -1, 0)) {
        TLS_LOG(log, "OpenSSL::CreateCertificateSigningRequest X509_NAME_add_entry_by_txt failed:%s",
                ssl_error_text().c_str());
        return false;
    }
    if (!X509_REQ_set_pubkey(req.get(), key.get())) {
        TLS_LOG(log, "OpenSSL::CreateCertificateSigningRequest X509_REQ_set_pubkey failed:%s",
                ssl_error_text().c_str());
        return false;
    }
    struct ExtensionsFree {
        void operator()(STACK_OF(X509_EXTENSION) * p) const { sk_X509_EXTENSION_pop_free(p, X509_EXTENSION_free); }
    };
    std::unique_ptr<STACK_OF(X509_EXTENSION), ExtensionsFree> extensions(sk_X509_EXTENSION_new_null());
    if (!extensions) return false;
    if (!add_extension(extensions.get(), NID_basic_constraints, "CA:FALSE")) {
        TLS_LOG(log, "OpenSSL::CreateCertificateSigningRequest AddX509Extension NID_basic_constraints failed:%s",
                ssl_error_text().c_str());
        return false;
    }
    if (!add_extension(extensions.get(), NID_key_usage, "digitalSignature, keyEncipherment")) {
        TLS_LOG(log, "OpenSSL::CreateCertificateSigningRequest AddX509Extension NID_key_usage failed:%s",
                ssl_error_text().c_str());
        return false;
    }
    if (!add_extension(extensions.get(), NID_ext_key_usage, "serverAuth, clientAuth")) {
        TLS_LOG(log, "OpenSSL::CreateCertificateSigningRequest AddX509Extension NID_ext_key_usage failed:%s",
                ssl_error_text().c_str());
        return false;
    }
    std::string joined;
    for (const auto& name : request->dnsNames) {
        if (!joined.empty()) joined += ",";
        joined += name;
    }
    if (!add_extension(extensions.get(), NID_subject_alt_name, joined.c_str())) {
        TLS_LOG(log, "OpenSSL::CreateCertificateSigningRequest AddX509Extension NID_key_usage failed:%s dnsNames:%s",
                ssl_error_text().c_str(), joined.c_str());
        return false;
    }
    X509_REQ_add_extensions(req.get(), extensions.get());
    if (X509_REQ_sign(req.get(), key.get(), EVP_sha384()) <= 0) {
        TLS_LOG(log, "OpenSSL::CreateCertificateSigningRequest X509_REQ_sign failed:%s", ssl_error_text().c_str());
        return false;
    }
    BioPtr requestText(BIO_new(BIO_s_mem())), keyText(BIO_new(BIO_s_mem()));
    if (!requestText || !keyText) return false;
    if (!PEM_write_bio_X509_REQ(requestText.get(), req.get())) {
        TLS_LOG(log, "OpenSSL::CreateCertificateSigningRequest PEM_write_bio_X509_REQ failed:%s",
                ssl_error_text().c_str());
        return false;
    }
    // The generic writer: RSA and elliptic-curve keys alike.
    if (!PEM_write_bio_PrivateKey(keyText.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)) {
        TLS_LOG(log, "OpenSSL::CreateCertificateSigningRequest PEM_write_bio_PrivateKey failed:%s",
                ssl_error_text().c_str());
        return false;
    }
    std::string keyPem = bio_text(keyText.get()), requestPem = bio_text(requestText.get());
    if (keyPem.empty() || requestPem.empty()) {
        TLS_LOG(log, "OpenSSL::CreateCertificateSigningRequest BIO_get_mem_ptr failed:%s", ssl_error_text().c_str());
        return false;
    }
    request->privateKey = std::move(keyPem);
    request->request = std::move(requestPem);
    return true;
}

std::unique_ptr<uint8_t[]> OpenSSL::PemToDer(IInstanceLog*, const char* text, size_t* length) {
    *length = 0;
    if (!text || !*text) return nullptr;
    std::string joined;
    const char* at = text;
    const char* crlf = std::strstr(at, "\r\n");
    while (*at) {
        // A line ends at the next "\r\n" or, when none is left, at the next "\n".
        if (crlf && crlf < at) crlf = std::strstr(at, "\r\n");
        const char* end;
        const char* next;
        if (crlf) {
            end = crlf;
            next = crlf + 2;
        } else if (const char* lf = std::strchr(at, '\n')) {
            end = lf;
            next = lf + 1;
        } else {
            end = at + std::strlen(at);
            next = end;
        }
        if (*at != '-') joined.append(at, end);
        at = next;
    }
    size_t cap = joined.size() / 4 * 3 + 1;
    auto out = std::make_unique<uint8_t[]>(cap);
    *length = base64_decode(joined.c_str(), out.get(), cap);
    return out;
}

std::string OpenSSL::DerToPem(IInstanceLog*, const uint8_t* data, size_t length) {
    std::string encoded;
    if (data && length > 0 && length <= INT_MAX / 2) encoded = base64_encode(data, length);
    std::string pem = "-----BEGIN CERTIFICATE-----\r\n";
    for (size_t at = 0; at < encoded.size(); at += 64) {
        pem.append(encoded, at, 64);
        pem += "\r\n";
    }
    pem += "-----END CERTIFICATE-----\r\n";
    return pem;
}
