// The TLS layer over memory buffers: session cache, ALPN list, certificates of both roles, DTLS
// and its SRTP keys, also against openssl s_client.

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "client/core/str.h"
#include "client/service/openssl.h"
#include "tests/client/service/socket_test_util.h"
#include "tests/support/bytes_text.h"
#include "tests/support/tls_test_util.h"

namespace {

using Instance = std::unique_ptr<ISSLInstance>;

const TestPki::Leaf& LocalLeaf() {
    static TestPki::Leaf leaf = TestPki::Get().Issue("localhost", "DNS:localhost,DNS:alt.test,IP:127.0.0.1");
    return leaf;
}

// Moves every waiting ciphertext byte from one session to the other.
void move(ISSLInstance* from, ISSLInstance* to) {
    uint8_t buffer[16384];
    while (from->EncodedPending() > 0) {
        int n = from->ReadEncoded(buffer, sizeof(buffer));
        ASSERT_GT(n, 0);
        ASSERT_EQ(to->WriteEncoded(buffer, static_cast<size_t>(n)), n);
    }
}

struct Outcome {
    int client = -99;
    int server = -99;
    bool done() const { return client >= 0 && server >= 0; }
};

// Runs both handshakes until both finished or one failed.
Outcome handshake(ISSLInstance* client, ISSLInstance* server) {
    Outcome o;
    for (int round = 0; round < 20 && !o.done(); ++round) {
        if (o.client < 0) o.client = client->Handshake();
        move(client, server);
        if (o.client < OP_SSL_NEED_WRITE) break;
        if (o.server < 0) o.server = server->Handshake();
        move(server, client);
        if (o.server < OP_SSL_NEED_WRITE) {
            o.client = client->Handshake(); // the client reads the server's alert
            break;
        }
    }
    return o;
}

class SslTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestPki::Get();
        provider = GetSSLProvider();
    }

    std::unique_ptr<SSLSocketContext> ServerContext(const TestPki::Leaf& leaf = LocalLeaf()) {
        std::unique_ptr<SSLSocketContext> c(provider->CreateSSLSocketContext(&log));
        c->SetServerCertificate(kolt_test::BytesOf(leaf.pem), leaf.pem.size(), nullptr);
        return c;
    }
    std::unique_ptr<SSLSocketContext> Context() {
        return std::unique_ptr<SSLSocketContext>(provider->CreateSSLSocketContext(&log));
    }

    // A completed TLS connection; the client has read what the server sent after the handshake
    // (session tickets).
    struct Connection {
        Instance client, server;
        Outcome outcome;
        bool resumed = false;
    };
    Connection Connect(SSLSocketContext* clientContext, SSLSocketContext* serverContext, const char* peer,
                       const char* name = "localhost") {
        Connection c;
        c.client.reset(provider->CreateSSLInstance(&log, false, peer, clientContext, name));
        c.server.reset(provider->CreateSSLInstance(&log, true, nullptr, serverContext, nullptr));
        EXPECT_TRUE(c.client && c.server);
        if (!c.client || !c.server) return c;
        c.outcome = handshake(c.client.get(), c.server.get());
        c.resumed = static_cast<OpenSSLInstance*>(c.client.get())->SessionReused();
        move(c.server.get(), c.client.get());
        uint8_t scratch[64];
        c.client->ReadDecoded(scratch, sizeof(scratch));
        return c;
    }
    // Ends a client as the TLS socket does, so its session goes into the cache.
    static void Close(Connection& c) {
        c.client->SetShutdown();
        c.client.reset();
        c.server.reset();
    }

    TestLog log;
    ISSLProvider* provider = nullptr;
};

TEST(SslProviderTest, ConcurrentFirstCallsBuildOneProvider) {
    std::vector<ISSLProvider*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = GetSSLProvider(); });
    for (auto& t : threads) t.join();
    for (ISSLProvider* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_NE(seen[0], nullptr);
}

TEST_F(SslTest, HandshakeAfterCompletionReturnsOne) {
    auto server = ServerContext();
    auto client = Context();
    Connection c = Connect(client.get(), server.get(), "127.0.0.1:1");
    ASSERT_EQ(c.outcome.client, 0);
    ASSERT_EQ(c.outcome.server, 0);
    EXPECT_EQ(c.client->Handshake(), 1);
    EXPECT_EQ(c.server->Handshake(), 1);
    const char text[] = "plaintext";
    ASSERT_EQ(c.client->WriteDecoded(text, sizeof(text)), static_cast<int>(sizeof(text)));
    move(c.client.get(), c.server.get());
    char got[32] = {};
    EXPECT_EQ(c.server->ReadDecoded(got, sizeof(got)), static_cast<int>(sizeof(text)));
    EXPECT_STREQ(got, text);
}

TEST_F(SslTest, SessionCacheHoldsAtMost101AndEvictsTheOldest) {
    auto server = ServerContext();
    auto client = Context();
    for (int i = 0; i < 102; ++i) {
        Connection c = Connect(client.get(), server.get(), ("peer" + std::to_string(i)).c_str());
        ASSERT_TRUE(c.outcome.done()) << i;
        Close(c);
    }
    EXPECT_EQ(client->SessionCount(), 101);
    Connection first = Connect(client.get(), server.get(), "peer0");
    EXPECT_FALSE(first.resumed) << "the oldest session was evicted";
    Connection second = Connect(client.get(), server.get(), "peer1");
    EXPECT_TRUE(second.resumed);
    EXPECT_EQ(client->SessionCount(), 100); // taken out of the cache
}

TEST_F(SslTest, SessionsOfOnePeerAreTakenNewestFirstAndOnlyOnce) {
    // Two servers with their own ticket keys: a session resumes only at the server that made it.
    auto older = ServerContext();
    auto newer = ServerContext();
    auto client = Context();
    Connection a = Connect(client.get(), older.get(), "same:443");
    Connection b = Connect(client.get(), newer.get(), "same:443");
    ASSERT_FALSE(a.resumed || b.resumed);
    Close(a);
    Close(b);
    ASSERT_EQ(client->SessionCount(), 2);
    Connection first = Connect(client.get(), newer.get(), "same:443");
    EXPECT_TRUE(first.resumed) << "the newest session goes first";
    EXPECT_EQ(client->SessionCount(), 1);
    Connection second = Connect(client.get(), newer.get(), "same:443");
    EXPECT_FALSE(second.resumed) << "the older session belongs to the other server";
    EXPECT_EQ(client->SessionCount(), 0);
    Connection third = Connect(client.get(), older.get(), "same:443");
    EXPECT_FALSE(third.resumed) << "each session is used once";
}

TEST_F(SslTest, OnlyVerifiedCompletedSessionsAreCached) {
    auto server = ServerContext(TestPki::Get().Issue("other.test", "DNS:other.test"));
    auto client = Context();
    // The name does not match: the handshake fails, nothing is cached.
    Connection c = Connect(client.get(), server.get(), "127.0.0.1:443", "localhost");
    EXPECT_EQ(c.outcome.client, OP_SSL_ERROR);
    Close(c);
    EXPECT_EQ(client->SessionCount(), 0);
}

TEST_F(SslTest, AlpnListInWireForm) {
    auto context = Context();
    const std::string longest(255, 'x');
    const std::string tooLong(256, 'y');
    struct Case {
        std::vector<const char*> items;
        std::string wire;
    };
    std::vector<Case> cases = {
        {{"", "h2"}, std::string("\x02h2", 3)},
        {{""}, ""},
        {{longest.c_str(), tooLong.c_str()}, std::string(1, '\xff') + longest},
        {{"h2", "http/1.1"}, std::string("\x02h2\x08http/1.1", 12)},
    };
    for (auto& k : cases) {
        k.items.push_back(nullptr);
        context->SetALPNProcotols(k.items.data());
        const auto& wire = context->AlpnWire();
        EXPECT_EQ(std::string(wire.begin(), wire.end()), k.wire);
    }
}

TEST_F(SslTest, ServerWithoutCertificateUsesTheFallbackFileOrFails) {
    TempDir dir;
    auto context = Context();
    provider->SetFallbackCertificateFile(dir.File("missing.pem").c_str());
    EXPECT_EQ(provider->CreateSSLInstance(&log, true, nullptr, context.get(), nullptr), nullptr);
    // A second try builds again, and fails the same way.
    EXPECT_EQ(provider->CreateSSLInstance(&log, true, nullptr, context.get(), nullptr), nullptr);

    WriteFile(dir.File("server.pem"), LocalLeaf().keyPem + LocalLeaf().certPem);
    provider->SetFallbackCertificateFile(dir.File("server.pem").c_str());
    auto fresh = Context();
    auto client = Context();
    Connection c = Connect(client.get(), fresh.get(), "127.0.0.1:443");
    EXPECT_EQ(c.outcome.client, 0);
    size_t length = 0;
    auto fingerprint = provider->CertificateFingerprint(&log, nullptr, 0, &length, 3);
    EXPECT_EQ(length, 32u);
    provider->SetFallbackCertificateFile(DEFAULT_FALLBACK_CERTIFICATE_FILE);
}

TEST_F(SslTest, ClientHelloAfterTheCertificateWasResetGetsAFatalAlert) {
    auto server = ServerContext();
    auto client = Context();
    Instance s(provider->CreateSSLInstance(&log, true, nullptr, server.get(), nullptr));
    Instance c(provider->CreateSSLInstance(&log, false, "127.0.0.1:443", client.get(), "localhost"));
    server->SetServerCertificate(nullptr, 0, nullptr);
    Outcome o = handshake(c.get(), s.get());
    EXPECT_EQ(o.server, OP_SSL_ERROR);
    EXPECT_EQ(o.client, OP_SSL_ERROR);
    size_t length = 99;
    EXPECT_EQ(server->GetCertificateFingerprint(&length), nullptr);
    EXPECT_EQ(length, 0u);
}

// A server of the library itself, over memory, that may ask for a client certificate.
class RawServer {
public:
    RawServer(const TestPki::Leaf& leaf, bool askCertificate, const std::vector<std::string>& caNameFiles,
              int maxVersion = 0)
        : ctx(SSL_CTX_new(TLS_server_method())) {
        if (maxVersion) SSL_CTX_set_max_proto_version(ctx.get(), maxVersion);
        SSL_CTX_use_certificate_file(ctx.get(), leaf.certFile.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(ctx.get(), leaf.keyFile.c_str(), SSL_FILETYPE_PEM);
        if (askCertificate) SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
        if (!caNameFiles.empty()) {
            STACK_OF(X509_NAME)* names = sk_X509_NAME_new_null();
            for (auto& f : caNameFiles) SSL_add_file_cert_subjects_to_stack(names, f.c_str());
            SSL_CTX_set_client_CA_list(ctx.get(), names);
        }
        SSL_CTX_set_tlsext_servername_callback(ctx.get(), RecordName);
        SSL_CTX_set_tlsext_servername_arg(ctx.get(), &sni);
        ssl.reset(SSL_new(ctx.get()));
        in = BIO_new(BIO_s_mem());
        out = BIO_new(BIO_s_mem());
        SSL_set_bio(ssl.get(), in, out);
        SSL_set_accept_state(ssl.get());
    }
    // Plays the server side of the handshake against our client; true when both finished.
    bool Handshake(ISSLInstance* client) {
        int server = -1, ours = -1;
        uint8_t buffer[16384];
        for (int round = 0; round < 20; ++round) {
            ours = client->Handshake();
            while (client->EncodedPending() > 0) {
                int n = client->ReadEncoded(buffer, sizeof(buffer));
                BIO_write(in, buffer, n);
            }
            if (ours < OP_SSL_NEED_WRITE) return false;
            server = SSL_do_handshake(ssl.get());
            int n;
            while ((n = BIO_read(out, buffer, sizeof(buffer))) > 0)
                client->WriteEncoded(buffer, static_cast<size_t>(n));
            if (server == 1 && ours >= 0) return true;
            if (server <= 0 && SSL_get_error(ssl.get(), server) == SSL_ERROR_SSL) return false;
        }
        return false;
    }
    int PeerChainLength() {
        STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl.get());
        return chain ? sk_X509_num(chain) : 0;
    }
    bool HasPeerCertificate() { return SSL_get0_peer_certificate(ssl.get()) != nullptr; }
    static int RecordName(SSL* s, int*, void* arg) {
        const char* name = SSL_get_servername(s, TLSEXT_NAMETYPE_host_name);
        *static_cast<std::string*>(arg) = name ? name : "(none)";
        return SSL_TLSEXT_ERR_OK;
    }

    std::unique_ptr<SSL_CTX, SslFree> ctx;
    std::unique_ptr<SSL, SslFree> ssl;
    BIO* in = nullptr;
    BIO* out = nullptr;
    std::string sni = "(not called)";
};

TEST_F(SslTest, ClientCertificateIsOfferedWhenTheServerNamesItsIssuerOrNoCa) {
    auto& pki = TestPki::Get();
    TestPki::Leaf intermediate = pki.IssueIntermediate("Intermediate CA");
    TestPki::Leaf clientLeaf = pki.IssueUnder(intermediate, "client", "DNS:client.test");
    TestPki::Leaf stranger = pki.Issue("Stranger CA", "", true);
    struct Case {
        const char* what;
        std::vector<std::string> caNames;
        bool offered;
    };
    std::vector<Case> cases = {
        {"no CA names", {}, true},
        {"its issuer named", {intermediate.certFile}, true},
        {"another CA named", {stranger.certFile}, false},
    };
    auto client = Context();
    std::string blob = clientLeaf.certPem + intermediate.certPem + clientLeaf.keyPem;
    client->SetClientCertificate(kolt_test::BytesOf(blob), blob.size(), nullptr);
    for (auto& k : cases) {
        RawServer server(LocalLeaf(), true, k.caNames);
        Instance c(provider->CreateSSLInstance(&log, false, "127.0.0.1:443", client.get(), "localhost"));
        ASSERT_TRUE(server.Handshake(c.get())) << k.what;
        EXPECT_EQ(server.HasPeerCertificate(), k.offered) << k.what;
        // The leaf and the intermediate from the blob.
        // On a server the chain lists what came beside the leaf: the intermediate.
        if (k.offered) {
            EXPECT_EQ(server.PeerChainLength(), 1) << k.what;
        }
    }
    // Switched off: no certificate even when the server names no CA.
    auto quiet = Context();
    quiet->DisableClientCertificate();
    quiet->SetClientCertificate(kolt_test::BytesOf(blob), blob.size(), nullptr);
    RawServer server(LocalLeaf(), true, {});
    Instance c(provider->CreateSSLInstance(&log, false, "127.0.0.1:443", quiet.get(), "localhost"));
    ASSERT_TRUE(server.Handshake(c.get()));
    EXPECT_FALSE(server.HasPeerCertificate());
}

TEST_F(SslTest, DefaultContextOffersTheDefaultClientCertificate) {
    TestPki::Leaf own = TestPki::Get().Issue("own", "DNS:own.test");
    static TestLog processLog; // the default context keeps it for the rest of the process
    provider->SetDefaultClientCertificate(&processLog, kolt_test::BytesOf(own.pem), own.pem.size());
    RawServer server(LocalLeaf(), true, {});
    Instance c(provider->CreateSSLInstance(&log, false, "127.0.0.1:443", nullptr, "localhost"));
    ASSERT_TRUE(server.Handshake(c.get()));
    ASSERT_TRUE(server.HasPeerCertificate());
    char subject[128];
    X509_NAME_oneline(X509_get_subject_name(SSL_get0_peer_certificate(server.ssl.get())), subject, sizeof(subject));
    EXPECT_STREQ(subject, "/CN=own");
    provider->SetDefaultClientCertificate(nullptr, nullptr, 0);
}

TEST_F(SslTest, ProfileChangeAppliesToContextsAlreadyBuilt) {
    auto client = Context();
    {
        RawServer tls12(LocalLeaf(), false, {}, TLS1_2_VERSION);
        Instance c(provider->CreateSSLInstance(&log, false, "127.0.0.1:443", client.get(), "localhost"));
        EXPECT_TRUE(tls12.Handshake(c.get())) << "normal accepts TLS 1.2";
    }
    client->SetTlsProfile(2);
    RawServer tls12(LocalLeaf(), false, {}, TLS1_2_VERSION);
    Instance c(provider->CreateSSLInstance(&log, false, "127.0.0.1:443", client.get(), "localhost"));
    EXPECT_FALSE(tls12.Handshake(c.get())) << "strict refuses it";
}

TEST_F(SslTest, AnIpAddressIsNeverSentAsServerName) {
    auto client = Context();
    struct Case {
        const char* name;
        const char* sent;
    };
    for (Case k : {Case{"127.0.0.1", "(none)"}, Case{"localhost", "localhost"}, Case{"::1", "(none)"}}) {
        RawServer server(TestPki::Get().Issue("both", "DNS:localhost,IP:127.0.0.1,IP:::1"), false, {});
        Instance c(provider->CreateSSLInstance(&log, false, "127.0.0.1:443", client.get(), k.name));
        EXPECT_TRUE(server.Handshake(c.get())) << k.name;
        EXPECT_EQ(server.sni, k.sent) << k.name;
    }
}

// Making a context reads no authorities: they are read once, for the first connection, into one
// store that every context shares, and read again when the variables that name them change.
TEST_F(SslTest, AuthoritiesAreReadForTheFirstConnectionIntoOneSharedStore) {
    const std::string caFile = TestPki::Get().caCert, caDir = std::getenv("SSL_CERT_DIR");
    TempDir empty;
    setenv("SSL_CERT_FILE", empty.File("none.pem").c_str(), 1);
    setenv("SSL_CERT_DIR", empty.path.c_str(), 1);
    auto server = ServerContext();
    auto first = Context(), second = Context();
    first->SetClientCertificate(kolt_test::BytesOf(LocalLeaf().pem), LocalLeaf().pem.size(), nullptr); // built now
    setenv("SSL_CERT_FILE", caFile.c_str(), 1);
    setenv("SSL_CERT_DIR", caDir.c_str(), 1);
    Connection a = Connect(first.get(), server.get(), "127.0.0.1:1");
    EXPECT_EQ(a.outcome.client, 0) << "the authorities named when connecting are trusted";
    Connection b = Connect(second.get(), server.get(), "127.0.0.1:1");
    EXPECT_EQ(b.outcome.client, 0);
    auto store = [](const Instance& i) {
        return SSL_CTX_get_cert_store(SSL_get_SSL_CTX(static_cast<OpenSSLInstance*>(i.get())->Native()));
    };
    EXPECT_EQ(store(a.client), store(b.client)) << "one store for both contexts";
    EXPECT_EQ(store(a.client), store(a.server));

    TestPki::Leaf stranger = TestPki::Get().Issue("stranger", "DNS:stranger.test", true);
    setenv("SSL_CERT_FILE", stranger.certFile.c_str(), 1);
    setenv("SSL_CERT_DIR", empty.path.c_str(), 1);
    auto third = Context();
    Connection c = Connect(third.get(), server.get(), "127.0.0.1:1");
    EXPECT_LT(c.outcome.client, 0) << "changed variables are read again: the test CA is no longer trusted";
    setenv("SSL_CERT_FILE", caFile.c_str(), 1);
    setenv("SSL_CERT_DIR", caDir.c_str(), 1);
    Connection d = Connect(third.get(), server.get(), "127.0.0.1:1");
    EXPECT_EQ(d.outcome.client, 0);
}

// A DTLS user that keeps what the handshake hands over.
struct SrtpUser : USSLSocketContext {
    void ExtractSrtpKeys(const uint8_t* k, const char* p, const uint8_t* fingerprint) override {
        calls++;
        keys.assign(k, k + 60);
        profile = p ? p : "(none)";
        if (fingerprint) peerFingerprint.assign(fingerprint, fingerprint + 32);
    }
    int calls = 0;
    std::vector<uint8_t> keys, peerFingerprint;
    std::string profile;
};

std::vector<uint8_t> sha256_of(ISSLProvider* provider, const std::string& pem) {
    size_t n = 0;
    auto d = provider->CertificateFingerprint(nullptr, kolt_test::BytesOf(pem), pem.size(), &n, 3);
    return d ? std::vector<uint8_t>(d.get(), d.get() + n) : std::vector<uint8_t>{};
}

TEST_F(SslTest, DtlsSrtpKeysAndPeerFingerprintsOnBothSidesAndNoResumption) {
    TestPki::Leaf clientLeaf = TestPki::Get().Issue("dtls-client", "");
    auto server = ServerContext();
    server->SetDtls(true);
    server->SetServerCertificate(kolt_test::BytesOf(LocalLeaf().pem), LocalLeaf().pem.size(), nullptr);
    auto client = Context();
    client->SetDtls(true);
    client->SetClientCertificate(kolt_test::BytesOf(clientLeaf.pem), clientLeaf.pem.size(), nullptr);

    for (int round = 0; round < 2; ++round) {
        SrtpUser serverUser, clientUser;
        Instance s(provider->CreateSSLInstance(&log, true, "192.0.2.1:5004", server.get(), nullptr));
        Instance c(provider->CreateSSLInstance(&log, false, "192.0.2.2:5004", client.get(), nullptr));
        ASSERT_TRUE(s && c);
        s->SetUserData(&serverUser);
        c->SetUserData(&clientUser);
        s->SetMtu(1200);
        Outcome o = handshake(c.get(), s.get());
        ASSERT_TRUE(o.done()) << o.client << " " << o.server;
        EXPECT_EQ(serverUser.calls, 1);
        EXPECT_EQ(clientUser.calls, 1);
        EXPECT_EQ(serverUser.keys, clientUser.keys);
        EXPECT_EQ(serverUser.profile, "SRTP_AES128_CM_SHA1_80");
        EXPECT_EQ(serverUser.peerFingerprint, sha256_of(provider, clientLeaf.certPem));
        EXPECT_EQ(clientUser.peerFingerprint, sha256_of(provider, LocalLeaf().certPem));
        EXPECT_FALSE(static_cast<OpenSSLInstance*>(c.get())->SessionReused()) << "round " << round;
        c->SetShutdown();
    }
}

TEST_F(SslTest, DtlsCookieIsBoundToThePeerAddress) {
    auto server = ServerContext();
    server->SetDtls(true);
    server->SetServerCertificate(kolt_test::BytesOf(LocalLeaf().pem), LocalLeaf().pem.size(), nullptr);
    auto client = Context();
    client->SetDtls(true);
    // Each server session asks its client for a cookie of its own peer address.
    auto secondHello = [&](ISSLInstance* server, ISSLInstance* c) {
        EXPECT_EQ(c->Handshake(), OP_SSL_NEED_READ);
        move(c, server);
        EXPECT_EQ(server->Handshake(), OP_SSL_NEED_READ);
        move(server, c); // the cookie request
        EXPECT_EQ(c->Handshake(), OP_SSL_NEED_READ);
        std::vector<uint8_t> hello(4096);
        int n = c->ReadEncoded(hello.data(), hello.size());
        hello.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return hello;
    };
    Instance serverA(provider->CreateSSLInstance(&log, true, "192.0.2.1:5004", server.get(), nullptr));
    Instance serverB(provider->CreateSSLInstance(&log, true, "192.0.2.2:5004", server.get(), nullptr));
    Instance c1(provider->CreateSSLInstance(&log, false, "192.0.2.9:5004", client.get(), nullptr));
    Instance c2(provider->CreateSSLInstance(&log, false, "192.0.2.9:5004", client.get(), nullptr));
    std::vector<uint8_t> helloForA = secondHello(serverA.get(), c1.get());
    secondHello(serverB.get(), c2.get());
    ASSERT_FALSE(helloForA.empty());
    // A's cookie is refused by the session of another address, and taken by A's.
    serverB->WriteEncoded(helloForA.data(), helloForA.size());
    EXPECT_EQ(serverB->Handshake(), OP_SSL_ERROR);
    serverA->WriteEncoded(helloForA.data(), helloForA.size());
    EXPECT_EQ(serverA->Handshake(), OP_SSL_NEED_READ);
    EXPECT_GT(serverA->EncodedPending(), 0) << "the server's flight";
}

TEST_F(SslTest, DtlsServerKeysEqualThoseOfOpensslClient) {
    TestPki::Leaf clientLeaf = TestPki::Get().Issue("dtls-client", "");
    auto server = ServerContext();
    server->SetDtls(true);
    server->SetServerCertificate(kolt_test::BytesOf(LocalLeaf().pem), LocalLeaf().pem.size(), nullptr);

    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
    socklen_t localLength = sizeof(local);
    getsockname(udp, reinterpret_cast<sockaddr*>(&local), &localLength);
    uint16_t port = ntohs(local.sin_port);

    ChildProcess peer;
    ASSERT_TRUE(
        peer.Start({"openssl", "s_client", "-dtls", "-connect", "127.0.0.1:" + std::to_string(port), "-use_srtp",
                    "SRTP_AES128_CM_SHA1_80", "-keymatexport", "EXTRACTOR-dtls_srtp", "-keymatexportlen", "60", "-cert",
                    clientLeaf.certFile, "-key", clientLeaf.keyFile, "-servername", "localhost"}));
    SrtpUser user;
    Instance s(provider->CreateSSLInstance(&log, true, "127.0.0.1:peer", server.get(), nullptr));
    ASSERT_TRUE(s);
    s->SetUserData(&user);
    s->SetMtu(1200);
    sockaddr_in from{};
    uint8_t buffer[65536];
    bool handshakeDone = false;
    for (int i = 0; i < 200 && !handshakeDone; ++i) {
        pollfd p{udp, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        socklen_t fromLength = sizeof(from);
        ssize_t n = recvfrom(udp, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        ASSERT_GT(n, 0);
        ASSERT_EQ(s->WriteEncoded(buffer, static_cast<size_t>(n)), n);
        int r = s->Handshake();
        ASSERT_GE(r, OP_SSL_NEED_WRITE);
        handshakeDone = r == 0;
        while (s->EncodedPending() > 0) {
            int m = s->ReadEncoded(buffer, sizeof(buffer));
            ASSERT_GT(m, 0);
            sendto(udp, buffer, static_cast<size_t>(m), 0, reinterpret_cast<sockaddr*>(&from), sizeof(from));
        }
    }
    close(udp);
    ASSERT_TRUE(handshakeDone);
    ASSERT_TRUE(peer.WaitFor("Keying material: ")) << peer.output;
    peer.WaitFor("\n", 1000);
    size_t at = peer.output.find("Keying material: ") + 17;
    std::string hex = peer.output.substr(at, 120);
    ASSERT_EQ(user.calls, 1);
    char ours[121];
    str::to_hex(user.keys.data(), 60, ours);
    for (char& ch : hex) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(hex, ours);
    EXPECT_EQ(user.profile, "SRTP_AES128_CM_SHA1_80");
    EXPECT_EQ(user.peerFingerprint, sha256_of(provider, clientLeaf.certPem));
}

} // namespace
