// Certificate tools: digests, the self-signed certificate, validation, signing requests, PEM and
// DER, checked against the openssl command.

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "client/core/str.h"
#include "client/service/openssl.h"
#include "tests/client/service/socket_test_util.h"
#include "tests/support/bytes_text.h"
#include "tests/support/tls_test_util.h"

namespace {

std::string lower_hex(const uint8_t* data, size_t n) {
    std::string out(2 * n + 1, '\0');
    str::to_hex(data, n, out.data());
    out.resize(2 * n);
    return out;
}

// The digest the openssl command prints, as lower-case hex without colons.
std::string openssl_fingerprint(const std::string& certFile, const std::string& digest) {
    std::string out;
    EXPECT_EQ(run_command({"openssl", "x509", "-noout", "-fingerprint", "-" + digest, "-in", certFile}, &out), 0);
    std::string hex;
    for (char c : out.substr(out.find('=') + 1))
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(c));
    return hex;
}

// A self-signed certificate (with its key) that expired yesterday; the command line of this
// library version cannot date one back.
std::string expired_self_signed() {
    PkeyPtr key(EVP_EC_gen("P-256"));
    X509Ptr cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -2 * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), -86400);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("expired"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_sign(cert.get(), key.get(), EVP_sha256());
    BioPtr out(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(out.get(), cert.get());
    PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

class CertificateToolsTest : public ::testing::Test {
protected:
    void SetUp() override { provider = GetSSLProvider(); }
    TestLog log;
    ISSLProvider* provider = nullptr;
    TempDir dir;
};

TEST_F(CertificateToolsTest, FingerprintsOfEveryDigestType) {
    auto leaf = TestPki::Get().Issue("digest", "DNS:digest.test");
    struct Case {
        int type;
        size_t length;
        const char* name;
    };
    for (Case k : {Case{0, 16, "md5"}, Case{1, 20, "sha1"}, Case{2, 28, "sha224"}, Case{3, 32, "sha256"},
                   Case{4, 48, "sha384"}, Case{5, 64, "sha512"}}) {
        size_t n = 0;
        auto d = provider->CertificateFingerprint(&log, kolt_test::BytesOf(leaf.pem), leaf.pem.size(), &n, k.type);
        ASSERT_TRUE(d) << k.name;
        EXPECT_EQ(n, k.length) << k.name;
        EXPECT_EQ(lower_hex(d.get(), n), openssl_fingerprint(leaf.certFile, k.name)) << k.name;
        for (size_t i = n; i < 64; ++i) EXPECT_EQ(d[i], 0) << k.name;
    }
    size_t n = 7;
    EXPECT_FALSE(provider->CertificateFingerprint(&log, kolt_test::BytesOf(leaf.pem), leaf.pem.size(), &n, 6));
    EXPECT_FALSE(provider->CertificateFingerprint(&log, kolt_test::BytesOf(std::string("no pem")), 6, &n, 3));
}

TEST_F(CertificateToolsTest, KeyBeforeCertificateParsesWithTheKey) {
    auto leaf = TestPki::Get().Issue("order", "DNS:order.test");
    std::string blob = leaf.keyPem + leaf.certPem;
    BioPtr source;
    X509Ptr certificate;
    PkeyPtr publicKey, privateKey;
    EXPECT_EQ(OpenSSL::ParseCertificate(&log, kolt_test::BytesOf(blob), blob.size(), &source, &certificate, &publicKey,
                                        &privateKey, true),
              certificateValid);
    EXPECT_TRUE(certificate && publicKey && privateKey);
    EXPECT_EQ(provider->ValidateCertificate(&log, kolt_test::BytesOf(blob), blob.size(), nullptr, true, true),
              certificateValid);
}

TEST_F(CertificateToolsTest, ValidationResults) {
    auto& pki = TestPki::Get();
    auto leaf = pki.Issue("valid", "DNS:valid.test");
    auto other = pki.Issue("other", "DNS:other.test");
    auto intermediate = pki.IssueIntermediate("Validation Intermediate");
    auto underIntermediate = pki.IssueUnder(intermediate, "chained", "DNS:chained.test");
    auto selfSigned = pki.Issue("self", "DNS:self.test", true);
    std::string expired = expired_self_signed();
    struct Case {
        const char* what;
        std::string blob;
        bool needKey, verifyChain;
        CertificateResult expected;
    };
    std::vector<Case> cases = {
        {"self-signed with key", selfSigned.pem, true, true, certificateValid},
        {"leaf and intermediate without root",
         underIntermediate.certPem + intermediate.certPem + underIntermediate.keyPem, true, true, certificateValid},
        {"certificate without key, key not needed", leaf.certPem, false, true, certificateValid},
        {"certificate without key, key needed", leaf.certPem, true, false, certificatePrivateKeyInvalid},
        {"no certificate", leaf.keyPem, true, false, certificateParsingFailed},
        {"garbage", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", false, false,
         certificateParsingFailed},
        {"key of another certificate", leaf.certPem + other.keyPem, true, false, certificateKeyNotUsable},
        {"expired self-signed", expired, true, true, certificateChainInvalid},
    };
    for (auto& k : cases)
        EXPECT_EQ(provider->ValidateCertificate(&log, kolt_test::BytesOf(k.blob), k.blob.size(), nullptr, k.needKey,
                                                k.verifyChain),
                  k.expected)
            << k.what;
}

TEST_F(CertificateToolsTest, InformationRecordOfACertificate) {
    auto leaf = TestPki::Get().Issue("info", "DNS:info.test,DNS:www.info.test,IP:192.0.2.7,IP:2001:db8::1");
    CertificateInfo info;
    ASSERT_EQ(
        provider->ValidateCertificate(&log, kolt_test::BytesOf(leaf.certPem), leaf.certPem.size(), &info, false, true),
        certificateValid);
    EXPECT_EQ(info.subject, "/CN=info");
    EXPECT_EQ(info.issuer, "/CN=Tabulo Test CA");
    EXPECT_EQ(info.fingerprint, openssl_fingerprint(leaf.certFile, "sha256"));
    EXPECT_EQ(info.keyBits, 256);
    EXPECT_EQ(info.keyType, 1);
    EXPECT_EQ(info.signatureAlgorithm, "ecdsa-with-SHA256");
    EXPECT_EQ(info.dnsNames, (std::vector<std::string>{"info.test", "www.info.test"}));
    EXPECT_EQ(info.ipAddresses, (std::vector<std::string>{"192.0.2.7", "2001:db8::1"}));
    EXPECT_EQ(info.chain.size(), 1u);
    EXPECT_GT(info.notAfter, info.notBefore);
    EXPECT_NEAR(static_cast<double>(info.notAfter - info.notBefore), 30.0 * 86400000, 86400000.0);
    std::string serial;
    ASSERT_EQ(run_command({"openssl", "x509", "-noout", "-serial", "-in", leaf.certFile}, &serial), 0);
    serial = serial.substr(serial.find('=') + 1);
    serial.erase(serial.find_last_not_of("\r\n") + 1);
    for (char& c : serial) c = static_cast<char>(std::tolower(c));
    EXPECT_EQ(info.serialNumber, serial);
}

TEST_F(CertificateToolsTest, CreatedCertificateValidatesAndServes) {
    size_t length = 0;
    auto blob = provider->CreateCertificate(&log, &length, 0);
    ASSERT_TRUE(blob);
    std::string text(reinterpret_cast<char*>(blob.get()), length);
    EXPECT_EQ(text.find("-----BEGIN CERTIFICATE-----"), 0u);
    EXPECT_NE(text.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
    CertificateInfo info;
    EXPECT_EQ(provider->ValidateCertificate(&log, blob.get(), length, &info, true, true), certificateValid);
    EXPECT_EQ(info.subject, "/C=DE/O=quorvalinde/CN=localhost");
    EXPECT_EQ(info.subject, info.issuer);
    EXPECT_EQ(info.keyBits, 2048);
    EXPECT_EQ(info.keyType, 0);
    EXPECT_EQ(info.signatureAlgorithm, "sha256WithRSAEncryption");
    EXPECT_NEAR(static_cast<double>(info.notAfter - info.notBefore), 3650.0 * 86400000, 1000.0);
    size_t unknownLength = 5;
    EXPECT_FALSE(provider->CreateCertificate(&log, &unknownLength, 1));
    EXPECT_EQ(unknownLength, 0u);
    // A server context takes it.
    std::unique_ptr<SSLSocketContext> context(provider->CreateSSLSocketContext(&log));
    context->SetServerCertificate(blob.get(), length, nullptr);
    std::unique_ptr<ISSLInstance> server(provider->CreateSSLInstance(&log, true, nullptr, context.get(), nullptr));
    EXPECT_TRUE(server);
    size_t n = 0;
    ASSERT_TRUE(context->GetCertificateFingerprint(&n));
    EXPECT_EQ(n, 32u);
}

// Browsers take a server certificate only by its subject alternative names: the local certificate
// is v3 and names the loopback host in every form and the start page's host name.
TEST_F(CertificateToolsTest, CreatedCertificateNamesItsHostsAsAlternativeNames) {
    struct Case {
        const char* hostName;
        std::vector<std::string> hosts, ips, notNamed;
    };
    const std::vector<Case> cases = {
        {nullptr, {"localhost"}, {"127.0.0.1", "::1"}, {"pbx.example"}},
        {"pbx.example", {"localhost", "pbx.example"}, {"127.0.0.1", "::1"}, {"other.example"}},
        {"192.0.2.7", {"localhost"}, {"127.0.0.1", "::1", "192.0.2.7"}, {}},
        {"[2001:db8::1]", {"localhost"}, {"::1", "2001:db8::1"}, {}},
        {"a.example,DNS:b.example", {"localhost"}, {"127.0.0.1"}, {"a.example", "b.example"}},
    };
    for (const Case& c : cases) {
        size_t length = 0;
        auto blob = provider->CreateCertificate(&log, &length, 0, c.hostName);
        ASSERT_TRUE(blob) << (c.hostName ? c.hostName : "none");
        BioPtr source(BIO_new_mem_buf(blob.get(), static_cast<int>(length)));
        X509Ptr certificate(PEM_read_bio_X509(source.get(), nullptr, nullptr, nullptr));
        ASSERT_TRUE(certificate);
        EXPECT_EQ(X509_get_version(certificate.get()), 2); // v3
        for (const std::string& host : c.hosts)
            EXPECT_EQ(X509_check_host(certificate.get(), host.c_str(), host.size(), 0, nullptr), 1) << host;
        for (const std::string& ip : c.ips) EXPECT_EQ(X509_check_ip_asc(certificate.get(), ip.c_str(), 0), 1) << ip;
        for (const std::string& host : c.notNamed)
            EXPECT_NE(X509_check_host(certificate.get(), host.c_str(), host.size(), 0, nullptr), 1) << host;
        // A server certificate, no authority; still a valid self-signed blob.
        EXPECT_EQ(X509_check_purpose(certificate.get(), X509_PURPOSE_SSL_SERVER, 0), 1);
        EXPECT_EQ(X509_check_ca(certificate.get()), 0);
        EXPECT_EQ(provider->ValidateCertificate(&log, blob.get(), length, nullptr, true, true), certificateValid);
    }
}

TEST_F(CertificateToolsTest, SigningRequestsOfRsaAndEllipticCurveKeys) {
    struct Case {
        int keyType;
        const char* keyText; // what openssl reports of the request's key
    };
    for (Case k :
         {Case{0, "Public-Key: (2048 bit)"}, Case{3, "Public-Key: (256 bit)"}, Case{4, "Public-Key: (384 bit)"}}) {
        CertificateSigningRequest request;
        request.keyType = k.keyType;
        request.commonName = std::string(64, 'c');
        request.dnsNames = {"DNS:device.test", "IP:192.0.2.1"};
        ASSERT_TRUE(provider->CreateCertificateSigningRequest(&log, &request)) << k.keyType;
        std::string file = dir.File("request.pem");
        WriteFile(file, request.request);
        std::string out;
        EXPECT_EQ(run_command({"openssl", "req", "-in", file, "-noout", "-verify", "-text"}, &out), 0) << out;
        EXPECT_NE(out.find(k.keyText), std::string::npos) << out;
        EXPECT_NE(out.find("DNS:device.test, IP Address:192.0.2.1"), std::string::npos) << out;
        EXPECT_NE(out.find("CA:FALSE"), std::string::npos);
        EXPECT_NE(out.find("TLS Web Server Authentication, TLS Web Client Authentication"), std::string::npos);
        std::string lower = out;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(lower.find("sha384"), std::string::npos) << out;
        // The key belongs to the request.
        std::string keyFile = dir.File("request.key");
        WriteFile(keyFile, request.privateKey);
        std::string fromKey, fromRequest;
        run_command({"openssl", "pkey", "-in", keyFile, "-pubout"}, &fromKey);
        run_command({"openssl", "req", "-in", file, "-noout", "-pubkey"}, &fromRequest);
        EXPECT_EQ(fromKey, fromRequest);
    }
    CertificateSigningRequest tooLong;
    tooLong.commonName = std::string(65, 'c');
    tooLong.dnsNames = {"DNS:device.test"};
    EXPECT_FALSE(provider->CreateCertificateSigningRequest(&log, &tooLong));
    CertificateSigningRequest noNames;
    noNames.commonName = "device";
    EXPECT_FALSE(provider->CreateCertificateSigningRequest(&log, &noNames));
    CertificateSigningRequest unknownKey;
    unknownKey.commonName = "device";
    unknownKey.dnsNames = {"DNS:device.test"};
    unknownKey.keyType = 6;
    EXPECT_FALSE(provider->CreateCertificateSigningRequest(&log, &unknownKey));
    EXPECT_TRUE(unknownKey.request.empty());
}

TEST_F(CertificateToolsTest, PemAndDer) {
    auto leaf = TestPki::Get().Issue("der", "DNS:der.test");
    std::string derFile = dir.File("leaf.der");
    ASSERT_EQ(run_command({"openssl", "x509", "-in", leaf.certFile, "-outform", "DER", "-out", derFile}), 0);
    std::string der = ReadFile(derFile);

    auto convert = [&](const std::string& pem) {
        size_t n = 0;
        auto out = provider->PemToDer(&log, pem.c_str(), &n);
        return out ? std::string(reinterpret_cast<char*>(out.get()), n) : std::string();
    };
    std::string pem = leaf.certPem;
    std::string withoutEnd = pem.substr(0, pem.size() - 1);
    std::string crlf;
    for (char c : pem) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(convert(pem), der);
    EXPECT_EQ(convert(withoutEnd), der);
    EXPECT_EQ(convert(crlf), der);
    EXPECT_EQ(convert(crlf.substr(0, crlf.size() - 2)), der);
    size_t n = 9;
    EXPECT_FALSE(provider->PemToDer(&log, "", &n));
    EXPECT_EQ(n, 0u);

    // Back to PEM that the openssl command reads.
    std::string back = provider->DerToPem(&log, kolt_test::BytesOf(der), der.size());
    EXPECT_EQ(convert(back), der);
    std::string backFile = dir.File("back.pem");
    WriteFile(backFile, back);
    EXPECT_EQ(openssl_fingerprint(backFile, "sha256"), openssl_fingerprint(leaf.certFile, "sha256"));

    const auto data = pattern(49);
    std::string one = provider->DerToPem(&log, data.data(), 48);
    std::string two = provider->DerToPem(&log, data.data(), 49);
    const std::string begin = "-----BEGIN CERTIFICATE-----\r\n", end = "-----END CERTIFICATE-----\r\n";
    ASSERT_EQ(one.size(), begin.size() + 66 + end.size());
    EXPECT_EQ(one.substr(begin.size() + 64, 2), "\r\n");
    ASSERT_EQ(two.size(), begin.size() + 66 + 6 + end.size());
    EXPECT_EQ(two.substr(begin.size() + 66, 6), two.substr(begin.size() + 66, 4) + "\r\n");
}

} // namespace
