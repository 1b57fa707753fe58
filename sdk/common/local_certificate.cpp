/*
 * Creates a key and a matching self-signed certificate for the loopback address and stores both as
 * PEM files, unless both are already there. The work runs under one process-wide lock: check for
 * the pair, prepare the folder, build everything in memory, and only then remove and replace
 * files. A failure while generating or encoding therefore leaves the files on disk as they were.
 * OpenSSL objects are held by owning pointers, so each early return releases them.
 */
#include "sdk/common/local_certificate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "sdk/base/atomic_file.h"
#include "sdk/base/posix_io.h"

namespace kolt_sdk::common_utils {

namespace {

// 315,360,000 seconds, which still fits a 32-bit long. Leap days are not counted, so the
// certificate ends a few days short of ten calendar years.
constexpr long kValidSeconds = 10L * 365 * 24 * 60 * 60;
const char* const kCertificateName = "local.crt";
const char* const kKeyName = "local.key";

// The free function is part of the type, so the deleter stores nothing. It must return void, which
// is why BIO uses BIO_free_all and not BIO_free, which returns int.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

std::string OpenSslError(const char* step) {
    char text[256] = {};
    // Takes the oldest entry from the calling thread's OpenSSL error queue, usually the one
    // nearest the cause, so call it on the thread where the step failed.
    ERR_error_string_n(ERR_get_error(), text, sizeof(text));
    return std::string(step) + ": " + text;
}

// Issuer and subject are the same certificate because it signs itself. X509_add_ext stores a copy,
// so the local extension is still freed here, and -1 appends it after those already present.
bool AddExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    ExtPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    return extension && X509_add_ext(cert, extension.get(), -1) == 1;
}

CertPtr MakeCertificate(EVP_PKEY* key, std::string& error) {
    CertPtr cert(X509_new());
    unsigned char serial[16];
    if (!cert || RAND_bytes(serial, sizeof(serial)) != 1) {
        error = OpenSslError("certificate");
        return nullptr;
    }
    // Clearing the top bit keeps the serial within 16 bytes when encoded: a first byte of 0xff
    // becomes 0x7f and needs no leading zero byte to stay positive.
    serial[0] &= 0x7f;
    std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> number(BN_bin2bn(serial, sizeof(serial), nullptr));
    NamePtr name(X509_NAME_new());
    // The chain stops at the first failing step, and its order matters. The public key must be set
    // before the "hash" key identifier is computed from it, and signing comes last because the
    // signature covers all the other fields. Version 2 is the encoded value for X.509 v3, which
    // extensions require. The start lies 60 seconds back so that a slightly slow clock still
    // accepts the certificate.
    bool ok =
        number && name && X509_set_version(cert.get(), 2) == 1 &&
        BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get())) &&
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60) &&
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidSeconds) &&
        X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                                   -1, -1, 0) == 1 &&
        X509_set_subject_name(cert.get(), name.get()) == 1 && X509_set_issuer_name(cert.get(), name.get()) == 1 &&
        X509_set_pubkey(cert.get(), key) == 1 && AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
        AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature") &&
        AddExtension(cert.get(), NID_ext_key_usage, "serverAuth") &&
        AddExtension(cert.get(), NID_subject_key_identifier, "hash") &&
        AddExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1") && X509_sign(cert.get(), key, EVP_sha256()) > 0;
    if (!ok) {
        error = OpenSslError("certificate");
        return nullptr;
    }
    return cert;
}

// The PEM text written by write into a memory buffer.
template <class Write>
bool ToPem(std::string& pem, Write&& write) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || !write(bio.get())) return false;
    char* data = nullptr;
    // The data pointer refers to memory owned by the BIO, so the text is copied before the BIO is
    // released.
    long size = BIO_get_mem_data(bio.get(), &data);
    if (size <= 0) return false;
    pem.assign(data, static_cast<size_t>(size));
    return true;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

bool EnsureLocalCertificate(const std::string& folder, std::string& error) {
    // The UI bridge and the browser call listener both ask, in either order and from their own threads:
    // one makes the pair, the other then finds it complete.
    static std::mutex making;
    std::lock_guard<std::mutex> lock(making);
    std::string base = folder;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const std::string certificatePath = base + "/" + kCertificateName;
    const std::string keyPath = base + "/" + kKeyName;
    // Only presence is checked, not content or expiry. If just one file exists, both are made
    // anew, since a key and a certificate from different runs do not match.
    if (Exists(certificatePath) && Exists(keyPath)) return true;

    std::string parent = base.substr(0, base.rfind('/'));
    if (!parent.empty() && !common_utils::MakeFolders(parent, 0755)) {
        error = "cannot create " + parent;
        return false;
    }
    // The mode applies only to a folder made here; one that already exists keeps its own.
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + base + ": " + std::strerror(errno);
        return false;
    }

    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) {
        error = OpenSslError("key");
        return false;
    }
    CertPtr cert = MakeCertificate(key.get(), error);
    if (!cert) return false;
    std::string keyPem;
    std::string certificatePem;
    // The key is written without a cipher or passphrase, so its file mode of 0600 is what keeps
    // other users from reading it.
    if (!ToPem(keyPem,
               [&](BIO* bio) {
                   return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
               }) ||
        !ToPem(certificatePem, [&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()) == 1; })) {
        error = OpenSslError("PEM");
        return false;
    }
    // The certificate goes first and comes back last, each file renamed into place whole: until the new
    // pair is complete the folder never holds both halves of different pairs. The old key is removed too,
    // since a renamed file keeps the permission bits of the one it replaces.
    ::unlink(certificatePath.c_str());
    ::unlink(keyPath.c_str());
    if (!common_utils::WriteFileAtomically(keyPath, keyPem, 0600)) {
        error = "cannot write " + keyPath + ": " + std::strerror(errno);
        return false;
    }
    // If this write fails, the key stands alone in the folder, and the next call finds the pair
    // incomplete and starts again.
    if (!common_utils::WriteFileAtomically(certificatePath, certificatePem, 0644)) {
        error = "cannot write " + certificatePath + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace kolt_sdk::common_utils
