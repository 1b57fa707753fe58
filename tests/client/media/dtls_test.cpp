// DTLS of a media component: two of ours, ours against openssl s_server and s_client through a
// relay in the test that drops or repeats chosen datagrams, and the record cut and alerts on a
// TLS layer of the test's own.

#include "client/media/dtls.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/core/debug.h"
#include "client/core/str.h"
#include "tests/support/bytes_text.h"
#include "tests/support/loop_driver.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_clock.h"
#include "tests/support/tls_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Whether a datagram holds a plaintext handshake message of the type.
bool holds_handshake(const uint8_t* data, size_t length, uint8_t type) {
    // A record header is 13 bytes with the epoch at offset 3 and the big-endian body length at
    // offset 11. A length reaching past the datagram ends the walk, so at never passes length and
    // the unsigned subtraction cannot wrap. Only epoch 0 counts: in a later epoch the first body
    // byte is ciphertext and says nothing of the message type.
    for (size_t at = 0; length - at > 13;) {
        size_t record = 13 + (size_t(data[at + 11]) << 8 | data[at + 12]);
        if (record > length - at) break;
        if (data[at] == 22 && data[at + 3] == 0 && data[at + 4] == 0 && data[at + 13] == type) return true;
        at += record;
    }
    return false;
}

// Gives the log its two names; the tests never look at what is logged.
class DtlsLog : public IInstanceLog {
public:
    const char* GetAppName() const override { return "test"; }
    const char* GetAppDomain() const override { return "dtls"; }
};

// One end: a UDP socket on 127.0.0.1 with the relay's rules, the timer the endpoint asks for, and
// what the endpoint told.
class Endpoint : public UDtls, public UIoContext, public UTimer {
public:
    // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back, so
    // several endpoints can live side by side. A null provider is passed on as it is; the record
    // tests pass their fake one.
    Endpoint(IIoMux* mux, ISSLProvider* provider = nullptr) : mux(mux), timer(mux, this) {
        log.logFlags = LOG_DTLS;
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
        socklen_t length = sizeof(local);
        getsockname(s, reinterpret_cast<sockaddr*>(&local), &length);
        port = ntohs(local.sin_port);
        mux->FDRegister(s, this, false);
        dtls = IDtls::Create(mux, this, DTLS_COMPONENT_RTP, &log, provider);
    }
    // The DTLS object goes first, while the timer and socket its callbacks use still exist. The
    // timer must then be cancelled, because TimerOnTimeout uses dtls without looking whether it is
    // set.
    ~Endpoint() override {
        dtls.reset();
        timer.Cancel();
        mux->FDClose(this);
    }

    void Connect(bool server, SSLSocketContext* context, const Bytes& fingerprint, uint16_t peer, bool paused = false) {
        // Stored before connecting, since an unpaused client sends its hello from within
        // dtlsConnect and dtlsSend needs the port by then. Port 0 stands for a peer whose port is
        // not known yet.
        peerPort = peer;
        dtls->dtlsConnect(server, 4, IPaddr::from_ipv4(127, 0, 0, 1), peer, context, fingerprint.data(),
                          fingerprint.size(), paused);
    }
    // A datagram as if it came from the peer's port now.
    bool Deliver(const Bytes& datagram) {
        // Goes past the socket, so the datagram is handled within this call and neither inCount
        // nor lastFrom changes.
        return dtls->dtlsRecv(datagram.data(), datagram.size(), IPaddr::from_ipv4(127, 0, 0, 1), peerPort);
    }

    // UDtls
    void dtlsInitialized(int, const uint8_t* fingerprint, size_t length) override {
        initialized.assign(fingerprint, fingerprint + length);
    }
    void dtlsConnected(int component) override {
        EXPECT_EQ(component, DTLS_COMPONENT_RTP);
        // A counter and not a flag, so that a test can see a second handshake complete or a
        // completion reported twice.
        connected++;
    }
    void dtlsTimerStart(int, unsigned ms) override {
        // Each request is noted in order, so the tests can compare the whole back-off sequence.
        timerStarts.push_back(ms);
        timer.Start(ms);
    }
    void dtlsTimerStop(int) override { timer.Cancel(); }
    void dtlsConnectionClosed(int, unsigned error) override { closed.push_back(error); }
    void dtlsSend(int, const uint8_t* data, size_t length) override {
        // Noted before the drop rule is asked, so lost datagrams are in the list too and its size
        // is the number, from 1, that the rule receives. The time-out count beside each one tells
        // a timed repetition from an immediate one.
        sent.push_back({Bytes(data, data + length), timeouts});
        if (dropOut && dropOut(data, length, sent.size())) return;
        // A server answers whoever wrote last when it was not told its peer's port.
        uint16_t toPort = peerPort ? peerPort : lastFrom;
        // With no port known the datagram is recorded but does not go out. The record tests rely
        // on this, as they never set peerPort.
        if (!toPort) return;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(toPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    void DtlsRecvApplicationData(int, std::unique_ptr<uint8_t[]> data, size_t length) override {
        received.emplace_back(reinterpret_cast<char*>(data.get()), length);
    }
    void dtlsSrtpKeys(int, const uint8_t* keyMaterial, const char* profileName) override {
        // Takes 60 bytes whatever the profile, the same length the openssl peer is told to export,
        // so the two can be compared whole.
        keys.assign(keyMaterial, keyMaterial + 60);
        profile = profileName ? profileName : "(none)";
    }

    // Reads until the non-blocking socket has nothing left, so one notification may hand over
    // several datagrams.
    void IoContextNotify(bool read, bool, int) override {
        if (!read) return;
        uint8_t buffer[65536];
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof(from);
            ssize_t n = recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n <= 0) return;
            inCount++;
            // Set before the datagram is handed over, because the endpoint may answer from within
            // dtlsRecv and dtlsSend then needs this port.
            lastFrom = ntohs(from.sin_port);
            int copies = repeatIn && repeatIn(buffer, size_t(n), inCount) ? 2 : 1;
            // The second copy follows at once, in the same turn of the loop, so no timer can fire
            // between the two.
            for (int i = 0; i < copies && dtls; i++)
                notTaken +=
                    dtls->dtlsRecv(buffer, size_t(n), IPaddr::from_ipv4(127, 0, 0, 1), ntohs(from.sin_port)) ? 0 : 1;
        }
    }
    void TimerOnTimeout(ITimer*) override {
        // Counted before the call, so that what dtlsTimeout sends is recorded under the new
        // number: a first repetition carries 1 where the original carries 0.
        timeouts++;
        dtls->dtlsTimeout();
    }

    // Keys and completion arrive in separate callbacks, so both are asked for, in whichever order
    // they come.
    bool Done() const { return !keys.empty() && connected > 0; }

    IIoMux* mux;
    ITimer timer;
    DtlsLog log;
    std::unique_ptr<IDtls> dtls;
    uint16_t port = 0;
    uint16_t peerPort = 0;
    uint16_t lastFrom = 0;
    // The relay: outgoing datagrams (counted from 1) it drops, incoming ones it hands over twice.
    std::function<bool(const uint8_t*, size_t, size_t)> dropOut;
    std::function<bool(const uint8_t*, size_t, size_t)> repeatIn;
    size_t inCount = 0;
    int notTaken = 0;

    struct Sent {
        Bytes data;
        // Time-outs that had fired when this datagram was sent. Two entries with the same number
        // had no time-out between them.
        int timeoutsBefore;
    };
    std::vector<Sent> sent;
    std::vector<unsigned> timerStarts;
    int timeouts = 0;
    int connected = 0;
    std::vector<unsigned> closed;
    std::vector<std::string> received;
    Bytes keys;
    std::string profile;
    Bytes initialized;
};

// Real certificates and the real TLS provider. The helpers make contexts and fingerprints from two
// leaves, so that each end can be told what the other will present.
class DtlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestPki::Get();
        provider = GetSSLProvider();
    }

    // The leaf is set as both server and client certificate, so one context serves either role and
    // both ends have a certificate to show. The caller owns the result.
    std::unique_ptr<SSLSocketContext> DtlsContext(const TestPki::Leaf& leaf) {
        std::unique_ptr<SSLSocketContext> c(provider->CreateSSLSocketContext(&log));
        c->SetDtls(true);
        c->SetServerCertificate(kolt_test::BytesOf(leaf.pem), leaf.pem.size(), nullptr);
        c->SetClientCertificate(kolt_test::BytesOf(leaf.pem), leaf.pem.size(), nullptr);
        return c;
    }

    // The provider writes the length into n. A null result becomes an empty vector.
    Bytes Fingerprint(const TestPki::Leaf& leaf) {
        size_t n = 0;
        auto d =
            provider->CertificateFingerprint(nullptr, kolt_test::BytesOf(leaf.certPem), leaf.certPem.size(), &n, 3);
        return d ? Bytes(d.get(), d.get() + n) : Bytes();
    }

    static const TestPki::Leaf& LeafA() {
        // Issued once for the whole process. Context and fingerprint come from separate calls and
        // match only because both see the same certificate.
        static TestPki::Leaf leaf = TestPki::Get().Issue("media-a", "DNS:media-a.test");
        return leaf;
    }
    static const TestPki::Leaf& LeafB() {
        static TestPki::Leaf leaf = TestPki::Get().Issue("media-b", "DNS:media-b.test");
        return leaf;
    }

    // A server on leaf A and a client on leaf B, each expecting the other's fingerprint, with
    // contexts of their own.
    struct Pair {
        // Members are built in the order of their declaration and destroyed in reverse, so both
        // endpoints go before the contexts they hold raw pointers to.
        Pair(DtlsTest& t, IIoMux* mux)
            : contextA(t.DtlsContext(LeafA())), contextB(t.DtlsContext(LeafB())), fingerprintA(t.Fingerprint(LeafA())),
              fingerprintB(t.Fingerprint(LeafB())), server(mux), client(mux) {}
        // On the loop.
        void Connect() {
            // The fingerprints are crossed: each end gets that of the certificate the other
            // presents. The server is set up first, so it is waiting when the client's hello
            // comes.
            server.Connect(true, contextA.get(), fingerprintB, client.port);
            client.Connect(false, contextB.get(), fingerprintA, server.port);
        }
        std::unique_ptr<SSLSocketContext> contextA, contextB;
        Bytes fingerprintA, fingerprintB;
        Endpoint server, client;
    };

    // The key material of an openssl peer's line "    Keying material: <hex>", lower case.
    static std::string KeysOf(const std::string& line) {
        // Callers pass only lines in which they have found "Keying material: ", so the search
        // succeeds. The marker is 10 characters long: "    Keying material: AB12\n" gives "ab12"
        // once the trailing characters that are no hex digits are gone.
        std::string hex = line.substr(line.find("material: ") + 10);
        for (char& ch : hex) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        while (!hex.empty() && !std::isxdigit(static_cast<unsigned char>(hex.back()))) hex.pop_back();
        return hex;
    }

    static std::string Hex(const Bytes& b) {
        // One character more than the digits is reserved for the conversion and then cut off: 60
        // bytes take 121 characters and yield 120.
        std::string out(b.size() * 2 + 1, '\0');
        str::to_hex(b.data(), b.size(), out.data());
        out.resize(b.size() * 2);
        return out;
    }

    DtlsLog log;
    ISSLProvider* provider = nullptr;
};

TEST_F(DtlsTest, TwoOfOursAgreeOnKeysAndCarryApplicationDataBothWays) {
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    LoopDriver driver(mux.get());
    Pair pair(*this, mux.get());
    Endpoint &server = pair.server, &client = pair.client;
    driver.Play([&] {
        driver.OnLoop([&] { pair.Connect(); });
        ASSERT_TRUE(driver.Await([&] { return server.Done() && client.Done(); }, 60000)) << "both connected";
        driver.OnLoop([&] {
            // Sent only after both ends have completed, from the loop on which the endpoints run.
            client.dtls->sendApplicationData(kolt_test::BytesOf(std::string("from the client")), 15);
            server.dtls->sendApplicationData(kolt_test::BytesOf(std::string("from the server")), 15);
        });
        ASSERT_TRUE(driver.Await([&] { return !server.received.empty() && !client.received.empty(); }, 60000))
            << "data both ways";
    });
    // An ASSERT inside the lambda leaves only the lambda, so the condition is checked again here
    // before the results are compared.
    ASSERT_TRUE(server.Done() && client.Done());
    EXPECT_EQ(server.keys, client.keys);
    EXPECT_EQ(server.profile, client.profile);
    EXPECT_EQ(server.profile, "SRTP_AES128_CM_SHA1_80");
    EXPECT_EQ(server.connected, 1);
    EXPECT_EQ(client.connected, 1);
    EXPECT_EQ(server.dtls->State(), DTLS_STATE_CONNECTED);
    EXPECT_EQ(server.received, std::vector<std::string>{"from the client"});
    EXPECT_EQ(client.received, std::vector<std::string>{"from the server"});
    EXPECT_TRUE(server.closed.empty());
    EXPECT_TRUE(client.closed.empty());
    // Covers each datagram sent, the application data included, so no flight left the endpoint
    // larger than the handshake limit.
    for (const auto& s : server.sent) EXPECT_LE(s.data.size(), DTLS_HANDSHAKE_MTU);
    for (const auto& s : client.sent) EXPECT_LE(s.data.size(), DTLS_HANDSHAKE_MTU);
    // Bound to the peer that answered with the cookie: the same datagram from another port is left alone.
    const Bytes& record = client.sent.back().data;
    EXPECT_FALSE(server.dtls->dtlsRecv(record.data(), record.size(), IPaddr::from_ipv4(127, 0, 0, 1),
                                       uint16_t(client.port + 1)));
    // The address counts as well as the port: here the port is right and only the address differs.
    EXPECT_FALSE(server.dtls->dtlsRecv(record.data(), record.size(), IPaddr::from_ipv4(127, 0, 0, 2), client.port));
}

TEST_F(DtlsTest, WrongSignalledFingerprintClosesWithError3BeforeAnyKey) {
    // Either end may be given the wrong value. The truncated case hands the client the first 20
    // bytes of the server's true fingerprint, so a comparison that stopped at the shorter length
    // would accept it.
    struct Case {
        bool clientWrong;
        bool truncated;
    } cases[] = {{true, false}, {false, false}, {true, true}};
    for (const Case& c : cases) {
        std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
        LoopDriver driver(mux.get());
        auto contextA = DtlsContext(LeafA()), contextB = DtlsContext(LeafB());
        Endpoint server(mux.get()), client(mux.get());
        Bytes wrong = Fingerprint(LeafA());
        if (c.truncated)
            wrong.resize(20);
        else
            wrong[7] ^= 0x40;
        // Only the end holding the wrong fingerprint is examined. The other end may see the
        // failure in its own way and time.
        Endpoint& checked = c.clientWrong ? client : server;
        Bytes fingerprintA = Fingerprint(LeafA()), fingerprintB = Fingerprint(LeafB());
        driver.Play([&] {
            driver.OnLoop([&] {
                server.Connect(true, contextA.get(), c.clientWrong ? fingerprintB : wrong, client.port);
                client.Connect(false, contextB.get(), c.clientWrong ? wrong : fingerprintA, server.port);
            });
            ASSERT_TRUE(driver.Await([&] { return !checked.closed.empty(); }, 60000)) << "closed";
        });
        // Exactly one report: the refusal must not be followed by a second closing.
        EXPECT_EQ(checked.closed, std::vector<unsigned>{DTLS_ERROR_HANDSHAKE});
        EXPECT_TRUE(checked.keys.empty());
        EXPECT_EQ(checked.connected, 0);
        EXPECT_EQ(checked.dtls->State(), DTLS_STATE_IDLE);
    }
}

TEST_F(DtlsTest, LostFirstFlightIsResentAfterTwentyMilliseconds) {
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    LoopDriver driver(mux.get());
    Pair pair(*this, mux.get());
    Endpoint &server = pair.server, &client = pair.client;
    // Loses only the first datagram, the ClientHello. The rule's third argument counts from 1.
    client.dropOut = [](const uint8_t*, size_t, size_t n) { return n == 1; };
    driver.Play([&] {
        driver.OnLoop([&] { pair.Connect(); });
        ASSERT_TRUE(driver.Await([&] { return server.Done() && client.Done(); }, 60000)) << "both connected";
    });
    ASSERT_TRUE(server.Done() && client.Done());
    ASSERT_GE(client.sent.size(), 2u);
    // Equal down to the record header: the repetition is the stored datagram itself, not a newly
    // built hello.
    EXPECT_EQ(client.sent[1].data, client.sent[0].data) << "the ClientHello again";
    EXPECT_EQ(client.sent[1].timeoutsBefore, 1) << "after the timer";
    ASSERT_GE(client.timerStarts.size(), 2u);
    EXPECT_EQ(client.timerStarts[0], 20u);
    // Searched for and not expected at index 1, because the first send may start the 20 ms timer
    // more than once.
    EXPECT_NE(std::find(client.timerStarts.begin(), client.timerStarts.end(), 40u), client.timerStarts.end())
        << "doubled for the repetition";
}

// Every copy the server sends of its last flight (the one with its ChangeCipherSpec) is lost, its
// own two repeats too: the client's repetition of its last flight brings it again, or the client
// would never finish while the server counts itself connected.
TEST_F(DtlsTest, ServerAnswersTheClientsRepeatedLastFlightWhenItsOwnWasLost) {
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    LoopDriver driver(mux.get());
    Pair pair(*this, mux.get());
    Endpoint &server = pair.server, &client = pair.client;
    int lost = 0;
    // A flight may pack several records into one datagram, so all of them are looked through for
    // type 20. The counter moves only for such datagrams: the first three are dropped at 0, 1 and
    // 2, and the fourth passes and leaves it at 4.
    server.dropOut = [&lost](const uint8_t* data, size_t length, size_t) {
        bool changeCipherSpec = false;
        for (size_t at = 0; at + 13 <= length; at += 13 + (size_t(data[at + 11]) << 8 | data[at + 12]))
            changeCipherSpec = changeCipherSpec || data[at] == 20;
        return changeCipherSpec && lost++ < 3;
    };
    driver.Play([&] {
        driver.OnLoop([&] { pair.Connect(); });
        // The client is waited for, since the server counts itself connected before its last
        // flight has arrived. A closed client ends the wait early instead of using up the minute.
        ASSERT_TRUE(driver.Await([&] { return client.Done() || !client.closed.empty(); }, 60000));
    });
    EXPECT_GE(lost, 4) << "three copies lost, then one went";
    EXPECT_TRUE(client.closed.empty());
    // Here the server must be done as well, although the wait looked only at the client.
    ASSERT_TRUE(server.Done() && client.Done());
    EXPECT_EQ(server.keys, client.keys);
}

// A new handshake on the same ports while the peer's earlier connection still sends: its last
// flight (repeated by its timer, or on its way when the new connection was set up) reaches the
// new one, paused or started, before the peer's own new connection exists. Nothing of the old
// connection may enter the new handshake, which then completes with new keys.
TEST_F(DtlsTest, AnEarlierConnectionsLastFlightLeavesTheNextHandshakeAlone) {
    struct Case {
        const char* what;
        bool staleToClient; // else the client's last flight reaches the new server
        bool paused;        // the receiver's new connection waits to be unpaused
    } cases[] = {
        {"server's flight, client paused", true, true},
        {"server's flight, client started", true, false},
        {"client's flight, server paused", false, true},
        {"client's flight, server waiting", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
        LoopDriver driver(mux.get());
        Pair pair(*this, mux.get());
        Endpoint &server = pair.server, &client = pair.client;
        driver.Play([&] {
            driver.OnLoop([&] { pair.Connect(); });
            ASSERT_TRUE(driver.Await([&] { return server.Done() && client.Done(); }, 60000)) << "first handshake";
            // The last flights: the server's holds its ChangeCipherSpec, the client's starts with its
            // certificate.
            std::vector<Bytes> serverLast, clientLast;
            // Each match replaces the one before, so the newest datagram with a NewSessionTicket
            // (type 4) or a leading ChangeCipherSpec (type 20) is kept.
            for (const auto& s : server.sent)
                if (holds_handshake(s.data.data(), s.data.size(), 4) || s.data[0] == 20) serverLast = {s.data};
            // From the first datagram holding a Certificate (type 11) onwards everything the
            // client sent is collected, since its last flight may span several datagrams and the
            // later ones need not hold a recognizable message.
            for (const auto& s : client.sent)
                if (holds_handshake(s.data.data(), s.data.size(), 11) || !clientLast.empty())
                    clientLast.push_back(s.data);
            ASSERT_FALSE(serverLast.empty());
            ASSERT_FALSE(clientLast.empty());
            // Copied now, because the second handshake overwrites client.keys.
            Bytes firstKeys = client.keys;
            Endpoint& receiver = c.staleToClient ? client : server;
            Endpoint& sender = c.staleToClient ? server : client;
            const std::vector<Bytes>& stale = c.staleToClient ? serverLast : clientLast;
            // All of this runs in one turn of the loop. The stale datagrams are therefore handed
            // in after the receiver's new connection exists and before the peer's does, with
            // nothing read from the sockets in between.
            driver.OnLoop([&] {
                if (c.staleToClient)
                    client.Connect(false, pair.contextB.get(), pair.fingerprintA, server.port, c.paused);
                else
                    server.Connect(true, pair.contextA.get(), pair.fingerprintB, client.port, c.paused);
                // They come from the port the new connection expects, so the address check cannot
                // be what keeps them out. Being taken does not mean that they reach the TLS layer.
                for (const Bytes& d : stale) EXPECT_TRUE(receiver.Deliver(d)) << "a DTLS datagram is taken";
                if (c.staleToClient)
                    server.Connect(true, pair.contextA.get(), pair.fingerprintB, client.port);
                else
                    client.Connect(false, pair.contextB.get(), pair.fingerprintA, server.port);
                // A paused receiver starts only now, with the stale flight already behind it and
                // the peer's new connection in place.
                if (c.paused) receiver.dtls->dtlsUnpause();
            });
            ASSERT_TRUE(driver.Await(
                [&] {
                    // The counters run on from the first handshake, so 2 means that the second has
                    // completed. Any closing ends the wait at once, and the checks below then
                    // report it.
                    return (server.connected == 2 && client.connected == 2) || !server.closed.empty() ||
                           !client.closed.empty();
                },
                60000))
                << "second handshake";
            EXPECT_TRUE(receiver.closed.empty());
            EXPECT_TRUE(sender.closed.empty());
            EXPECT_EQ(server.connected, 2);
            EXPECT_EQ(client.connected, 2);
            EXPECT_EQ(server.keys, client.keys);
            EXPECT_NE(client.keys, firstKeys) << "new keys";
        });
    }
}

// A server refusing the hello answers with a plaintext fatal alert: the client ends at once,
// not after its nine repeats.
TEST_F(DtlsTest, AServersRefusalOfTheHelloEndsTheClientAtOnce) {
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    LoopDriver driver(mux.get());
    auto context = DtlsContext(LeafB());
    // The second endpoint is never connected. It only lends a real port for the hello to go to,
    // and no answer comes from it.
    Endpoint client(mux.get()), silent(mux.get());
    Bytes fingerprintA = Fingerprint(LeafA());
    driver.Play([&] {
        driver.OnLoop([&] {
            client.Connect(false, context.get(), fingerprintA, silent.port);
            // A record written out by hand: type 21 is an alert, epoch and sequence number are
            // zero, the body is 2 bytes long, and level 2 means fatal.
            const Bytes refusal = {21, 0xfe, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 40}; // handshake_failure
            EXPECT_TRUE(client.Deliver(refusal));
        });
        ASSERT_TRUE(driver.Await([&] { return !client.closed.empty(); }, 60000)) << "closed";
    });
    EXPECT_EQ(client.closed, std::vector<unsigned>{DTLS_ERROR_HANDSHAKE});
    // Shows that the alert itself ended the connection: not one repetition had been due yet.
    EXPECT_EQ(client.timeouts, 0) << "before its timer";
}

// The waits asked for add up to 35 s, 5 + 2 + 4 + 8 + 16, hence the test clock.
TEST_F(DtlsTest, ServerAwaitsFiveSecondsThenTwoToSixteenThenGivesUp) {
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    TestClock clock(mux.get(), 1000, 100);
    LoopDriver driver(mux.get());
    auto context = DtlsContext(LeafA());
    Endpoint server(mux.get());
    Bytes fingerprintB = Fingerprint(LeafB());
    driver.Play([&] {
        // The server sends nothing while it waits for a hello, so the port given here is never
        // used.
        driver.OnLoop([&] { server.Connect(true, context.get(), fingerprintB, 9); });
        ASSERT_TRUE(driver.Await([&] { return !server.closed.empty(); }, 60000)) << "closed";
    });
    EXPECT_EQ(server.closed, std::vector<unsigned>{DTLS_ERROR_TIMEOUT});
    // Only the waits after the first double, starting from 2 s. The fifth one running out closes
    // the connection and starts no other.
    EXPECT_EQ(server.timerStarts, (std::vector<unsigned>{5000, 2000, 4000, 8000, 16000}));
    EXPECT_TRUE(server.sent.empty());
}

TEST_F(DtlsTest, ClientRepeatsNineTimesFromTwentyMillisecondsThenGivesUp) {
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    TestClock clock(mux.get(), 20, 20);
    LoopDriver driver(mux.get());
    auto context = DtlsContext(LeafB());
    Endpoint client(mux.get());
    Bytes fingerprintA = Fingerprint(LeafA());
    driver.Play([&] {
        // With port 0 dtlsSend records every datagram but puts none on the wire, so nothing can
        // answer or refuse the hello.
        driver.OnLoop([&] { client.Connect(false, context.get(), fingerprintA, 0); });
        ASSERT_TRUE(driver.Await([&] { return !client.closed.empty(); }, 60000)) << "closed";
    });
    EXPECT_EQ(client.closed, std::vector<unsigned>{DTLS_ERROR_TIMEOUT});
    std::vector<unsigned> delays;
    // Ten waits, from 20 ms to 20 * 2^9 = 10240 ms, together a little over 20 s.
    for (unsigned ms = 20; ms <= 10240; ms *= 2) delays.push_back(ms);
    // Each send of the flight starts the timer; the first send also starts it once more.
    std::vector<unsigned> distinct;
    // Collapses equal neighbours. Successive waits double, so this removes only repeated starts of
    // the same wait and never a wait of its own.
    for (unsigned ms : client.timerStarts)
        if (distinct.empty() || distinct.back() != ms) distinct.push_back(ms);
    EXPECT_EQ(distinct, delays);
    // Nine of the ten waits end in a repetition and the tenth in giving up, which makes ten sends
    // with the first.
    EXPECT_EQ(client.sent.size(), 10u) << "the ClientHello and nine repetitions";
}

// ---- openssl peers ----

// The parameter: whether ours is the server (s_client the peer) or the client (s_server the peer).
class DtlsOpensslTest : public DtlsTest, public ::testing::WithParamInterface<bool> {};

// The peer's exported keying material is compared with ours while one flight of ours is lost and
// one of the peer's is doubled, so neither repetition may disturb the key derivation.
TEST_P(DtlsOpensslTest, KeysEqualOpensslsDespiteLostAndRepeatedFlights) {
    const bool weAreServer = GetParam();
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    LoopDriver driver(mux.get());
    const TestPki::Leaf& ours = LeafA();
    const TestPki::Leaf& theirs = LeafB();
    auto context = DtlsContext(ours);
    Endpoint endpoint(mux.get());
    // Our first flight is lost; the flight of the peer that our next one answers arrives twice.
    endpoint.dropOut = [](const uint8_t*, size_t, size_t n) { return n == 1; };
    // Number of the arriving datagram chosen for doubling, 0 while none is. As the server that is
    // the second to arrive, as the client the first with a ServerHelloDone (type 14). Remembering
    // it keeps a later match from being doubled too.
    size_t repeated = 0;
    endpoint.repeatIn = [&](const uint8_t* data, size_t length, size_t n) {
        bool repeat = weAreServer ? n == 2 : holds_handshake(data, length, 14);
        if (repeat && !repeated) repeated = n;
        return repeat && repeated == n;
    };
    // s_client picks its own port, so as the server we start with 0 and answer whoever wrote last.
    // s_server has to be told a port, so a free one is found beforehand.
    uint16_t peerPort = weAreServer ? 0 : kolt_test::FreePort(true);
    // The label and length make openssl print the keying material of the DTLS-SRTP export, which
    // is what dtlsSrtpKeys hands us. Another label or length would print different bytes.
    std::vector<std::string> common = {"-dtls1_2",
                                       "-cert",
                                       theirs.certFile,
                                       "-key",
                                       theirs.keyFile,
                                       "-use_srtp",
                                       "SRTP_AES128_CM_SHA1_80:SRTP_AES128_CM_SHA1_32",
                                       "-keymatexport",
                                       "EXTRACTOR-dtls_srtp",
                                       "-keymatexportlen",
                                       "60"};
    // Line-buffered, so its report and the data it prints (written unbuffered) never share a line.
    std::vector<std::string> argv = {"/usr/bin/stdbuf", "-oL", "/usr/bin/openssl"};
    if (weAreServer) {
        // The subcommand has to come before the common options, which are appended after it.
        argv.insert(argv.end(), {"s_client", "-connect", "127.0.0.1:" + std::to_string(endpoint.port)});
    } else {
        // -verify makes s_server ask for our certificate, so the client's side of the certificate
        // exchange runs too. -naccept 1 ends the process after one connection.
        argv.insert(argv.end(),
                    {"s_server", "-accept", "127.0.0.1:" + std::to_string(peerPort), "-verify", "1", "-naccept", "1"});
    }
    argv.insert(argv.end(), common.begin(), common.end());
    PeerProcess peer;
    std::string printed;
    Bytes fingerprint = Fingerprint(theirs);
    bool done = false;
    driver.Play(
        [&] {
            // Whoever serves must be ready first. s_server has to report ACCEPT before our hello
            // goes out, while our own server is connected before s_client starts.
            if (!weAreServer) {
                ASSERT_TRUE(peer.Start(argv));
                ASSERT_FALSE(peer.WaitFor("ACCEPT", 60000).empty());
            }
            driver.OnLoop([&] { endpoint.Connect(weAreServer, context.get(), fingerprint, peerPort); });
            if (weAreServer) {
                ASSERT_TRUE(peer.Start(argv));
            }
            ASSERT_TRUE(driver.Await([&] { return endpoint.Done(); }, 60000)) << "connected";
            // Our server's last flight goes twice more after completion; s_client now and then
            // stops reading its input when one arrives while it writes, so the data waits for them.
            if (weAreServer) {
                // The count alone would not do, as it can be reached while a last wait is still
                // running; the timer must have stopped as well.
                ASSERT_TRUE(driver.Await([&] { return endpoint.timeouts >= 3 && !endpoint.timer.IsRunning(); }, 60000));
            }
            driver.OnLoop(
                [&] { endpoint.dtls->sendApplicationData(kolt_test::BytesOf(std::string("hello openssl\n")), 14); });
            bool hello = false;
            std::string line;
            // The key line and our data may come in either order, so reading goes on until both
            // have been seen or no line comes for a minute.
            while ((printed.empty() || !hello) && peer.ReadLine(line, std::chrono::milliseconds(60000))) {
                if (line.find("hello openssl") != std::string::npos) hello = true;
                if (line.find("Keying material: ") != std::string::npos) printed = KeysOf(line);
            }
            EXPECT_TRUE(hello);
            // Written only after the peer has shown our data, so the connection is known to work
            // in one direction before the other is tried.
            peer.Write("hello tabulo\n");
            ASSERT_TRUE(driver.Await([&] { return !endpoint.received.empty(); }, 60000)) << "data from openssl";
            // s_client sends close_notify on a line "Q" (s_server closes its socket first).
            if (weAreServer) {
                peer.Write("Q\n");
                ASSERT_TRUE(driver.Await([&] { return !endpoint.closed.empty(); }, 60000)) << "close_notify";
            }
            // Reached only when no ASSERT left the lambda early. Otherwise the peer's output is
            // printed below to help explain the failure.
            done = true;
        },
        [] { return true; }, 240000);
    if (!done)
        for (const std::string& line : peer.AllLines()) std::fprintf(stderr, "peer: %s\n", line.c_str());
    ASSERT_TRUE(done);
    EXPECT_EQ(printed, Hex(endpoint.keys));
    EXPECT_EQ(endpoint.profile, "SRTP_AES128_CM_SHA1_80");
    EXPECT_EQ(endpoint.received, std::vector<std::string>{"hello tabulo\n"});
    if (weAreServer) {
        // Only our server is asked about the closing, because only s_client was told to send
        // close_notify.
        EXPECT_EQ(endpoint.closed, std::vector<unsigned>{DTLS_CLOSED}) << "close_notify";
    }
    EXPECT_EQ(endpoint.connected, 1);
    // The lost first flight went again after the 20 ms timer.
    ASSERT_GE(endpoint.sent.size(), 2u);
    // Our first datagram was dropped by the relay, so the second must be the same bytes, sent
    // after exactly one time-out.
    EXPECT_EQ(endpoint.sent[1].data, endpoint.sent[0].data);
    EXPECT_EQ(endpoint.sent[1].timeoutsBefore, 1);
    // The first wait depends on the role: the server allows 5 s for a hello, the client repeats
    // after 20 ms.
    EXPECT_EQ(endpoint.timerStarts.front(), weAreServer ? 5000u : 20u);
    // The repeated peer flight was answered at once with our last flight again, no timer between.
    ASSERT_GT(repeated, 0u);
    // Looks for two equal datagrams recorded under the same time-out count. The lost first flight
    // cannot satisfy this, as its copies carry 0 and 1.
    bool again = false;
    for (size_t i = 0; i < endpoint.sent.size(); i++)
        for (size_t j = i + 1; j < endpoint.sent.size(); j++)
            again = again || (endpoint.sent[i].data == endpoint.sent[j].data &&
                              endpoint.sent[i].timeoutsBefore == endpoint.sent[j].timeoutsBefore);
    EXPECT_TRUE(again) << "a datagram of our flight sent twice without a time-out between";
    for (const auto& s : endpoint.sent) EXPECT_LE(s.data.size(), DTLS_HANDSHAKE_MTU);
}

// Both roles are run, with test names that say which end is ours.
INSTANTIATE_TEST_SUITE_P(Roles, DtlsOpensslTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "OurServer" : "OurClient";
                         });

// ---- a TLS layer of the test's own: records as the test sets them ----

class FakeInstance : public ISSLInstance {
public:
    // Asks for more input until the test sets complete. Then it reports keys and peer fingerprint
    // to the user before returning 0, so the endpoint has them when it learns of the completion.
    // With report unset it completes without telling anything.
    int Handshake() override {
        if (!complete) return OP_SSL_NEED_READ;
        if (report && user) user->ExtractSrtpKeys(keys, "SRTP_AES128_CM_SHA1_32", fingerprint);
        return 0;
    }
    int Shutdown() override { return 0; }
    void SetShutdown() override {}
    // Returns the code the test has set and leaves the buffer alone, so it serves for results such
    // as an error or a close, not for data.
    int ReadDecoded(void*, size_t) override { return decoded; }
    // Hands out the queued output as a plain byte stream and keeps what does not fit. The
    // boundaries between records are not marked, so cutting at them is left to the endpoint.
    int ReadEncoded(void* buffer, size_t length) override {
        if (out.empty()) return OP_SSL_NEED_READ;
        size_t n = std::min(length, out.size());
        std::memcpy(buffer, out.data(), n);
        out.erase(out.begin(), out.begin() + long(n));
        return int(n);
    }
    int WriteDecoded(const void*, size_t length) override { return int(length); }
    // Keeps one entry for each call. The tests count these entries as records, which also checks
    // that a datagram of two records is written in two calls.
    int WriteEncoded(const void* data, size_t length) override {
        written.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
        return int(length);
    }
    bool DecodedPending() override { return false; }
    int EncodedPending() override { return int(out.size()); }
    void SetMtu(unsigned m) override { mtus.push_back(m); }
    void SetUserData(USSLSocketContext* u) override { user = u; }
    void GetAlpnSelected(const uint8_t** data, unsigned* length) override {
        *data = nullptr;
        *length = 0;
    }

    // Records of the type with bodies of the sizes, as the layer's output.
    void Output(uint8_t type, const std::vector<size_t>& bodies, uint16_t epoch = 0) {
        // Each body gets a 13-byte header with big-endian epoch and length, so a body of 587 makes
        // a record of 600. The records are appended to what is still queued.
        for (size_t body : bodies) {
            Bytes r = {type, 0xfe, 0xfd, uint8_t(epoch >> 8), uint8_t(epoch), 0, 0, 0,
                       0,    0,    0,    uint8_t(body >> 8),  uint8_t(body)};
            r.resize(13 + body, 0x42);
            out.insert(out.end(), r.begin(), r.end());
        }
    }

    USSLSocketContext* user = nullptr;
    bool complete = false;
    // Cleared to play a layer that finishes its handshake without ever reporting keys or a
    // certificate.
    bool report = true;
    uint8_t keys[60] = {};
    // Borrowed from the test and read when the handshake completes. Null stands for a peer without
    // a certificate.
    const uint8_t* fingerprint = nullptr;
    // The default means that nothing is decoded, so received records have no effect beyond being
    // written down.
    int decoded = OP_SSL_NEED_READ;
    Bytes out;
    std::vector<Bytes> written;
    std::vector<unsigned> mtus;
};

// Of the provider only CreateSSLInstance does any work here. The other members return failure or
// empty values or do nothing.
class FakeProvider : public ISSLProvider {
public:
    std::unique_ptr<uint8_t[]> CertificateFingerprint(IInstanceLog*, const uint8_t*, size_t, size_t*, int) override {
        return nullptr;
    }
    std::unique_ptr<uint8_t[]> CreateCertificate(IInstanceLog*, size_t*, int, const char*) override { return nullptr; }
    CertificateResult ValidateCertificate(IInstanceLog*, const uint8_t*, size_t, CertificateInfo*, bool,
                                          bool) override {
        return certificateParsingFailed;
    }
    bool CreateCertificateSigningRequest(IInstanceLog*, CertificateSigningRequest*) override { return false; }
    std::unique_ptr<uint8_t[]> PemToDer(IInstanceLog*, const char*, size_t*) override { return nullptr; }
    std::string DerToPem(IInstanceLog*, const uint8_t*, size_t) override { return ""; }
    SSLSocketContext* CreateSSLSocketContext(IInstanceLog*) override { return nullptr; }
    ISSLInstance* CreateSSLInstance(IInstanceLog*, bool, const char*, SSLSocketContext*, const char*) override {
        // Lets a test play a layer that cannot create an instance.
        if (refuse) return nullptr;
        last = new FakeInstance; // owned by the endpoint
        return last;
    }
    void SetDefaultClientCertificate(IInstanceLog*, const uint8_t*, size_t) override {}
    void SetFallbackCertificateFile(const char*) override {}

    // Not owning. Each connection gets a new instance, so a pointer kept from an earlier
    // connection must not be used after the next one is set up.
    FakeInstance* last = nullptr;
    bool refuse = false;
};

// One DTLS 1.2 record as a peer would send it, with the body length big-endian in the last two
// header bytes. The sequence number is 1 in each, which the fake layer does not look at.
Bytes record(uint8_t type, uint16_t epoch, const Bytes& body) {
    Bytes r = {type, 0xfe, 0xfd, uint8_t(epoch >> 8),       uint8_t(epoch),      0, 0, 0,
               0,    0,    1,    uint8_t(body.size() >> 8), uint8_t(body.size())};
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

// Drives an endpoint directly through dtlsRecv and dtlsTimeout with the fake layer below it. The
// endpoint is declared after mux and provider and so destroyed before them.
class DtlsRecordTest : public ::testing::Test {
protected:
    DtlsRecordTest() : mux(IIoMux::Create(0)), endpoint(mux.get(), &provider) {
        // Any non-null context marks a connection as set up; the fake layer never reads it.
        context = reinterpret_cast<SSLSocketContext*>(&contextStandIn);
        // Gives 0, 7, 14 up to 217, 32 different values, so a shifted or shortened comparison
        // would not match by chance.
        for (int i = 0; i < 32; i++) fingerprint[i] = uint8_t(i * 7);
    }

    void Connect(bool server) {
        // Goes to the DTLS object itself and not through Endpoint::Connect, so peerPort stays 0
        // and the output is recorded without leaving the process.
        endpoint.dtls->dtlsConnect(server, 4, IPaddr::from_ipv4(192, 0, 2, 7), 5004, context, fingerprint, 32, false);
        // Fetched again for each connection, as the provider made a new instance during the call.
        fake = provider.last;
        ASSERT_TRUE(fake);
        serverRole = server;
    }

    // The peer's first message to this role: a ClientHello to a server, a ServerHello to a client.
    Bytes PeersFirst() const { return record(22, 0, Bytes(30, serverRole ? 1 : 2)); }

    std::vector<size_t> SentSizes() const {
        std::vector<size_t> sizes;
        for (const auto& s : endpoint.sent) sizes.push_back(s.data.size());
        return sizes;
    }

    // Completes the handshake on a received handshake record behind the peer's first.
    void Complete(const uint8_t* peerFingerprint) {
        // Two steps are needed. The peer's first message opens the connection for further records
        // while the layer still asks for input; only the record after it meets a layer ready to
        // complete.
        Bytes first = PeersFirst();
        EXPECT_TRUE(endpoint.dtls->dtlsRecv(first.data(), first.size(), IPaddr::from_ipv4(192, 0, 2, 7), 5004));
        fake->complete = true;
        fake->fingerprint = peerFingerprint;
        Bytes r = record(22, 0, Bytes(40, 0x10));
        EXPECT_TRUE(endpoint.dtls->dtlsRecv(r.data(), r.size(), IPaddr::from_ipv4(192, 0, 2, 7), 5004));
    }

    std::unique_ptr<IIoMux> mux;
    FakeProvider provider;
    Endpoint endpoint;
    int contextStandIn = 0;
    SSLSocketContext* context = nullptr;
    uint8_t fingerprint[32];
    FakeInstance* fake = nullptr;
    bool serverRole = false;
};

// Records are packed together while they fit and never split: 400 + 400 makes 800, a third 400
// would make 1200 and so starts the next datagram.
TEST_F(DtlsRecordTest, HandshakeOutputIsCutAtRecordsIntoDatagramsOfAt1180Bytes) {
    struct Case {
        std::vector<size_t> bodies; // records are 13 bytes longer
        std::vector<size_t> datagrams;
    } cases[] = {
        {{587, 587, 587, 587}, {600, 600, 600, 600}}, // two would exceed 1180
        {{577, 577, 577, 577}, {1180, 1180}},         // two make exactly 1180
        {{387, 387, 387}, {800, 400}},
        {{1167, 10}, {1180, 23}},
        {{1300}, {1313}}, // a record larger than a datagram goes alone
    };
    for (const Case& c : cases) {
        Connect(false);
        endpoint.sent.clear();
        // Queued after connecting, so it is not taken for the hello. The datagram received next
        // makes the endpoint fetch it.
        fake->Output(22, c.bodies); // the answer to the peer's next flight
        Bytes hello = PeersFirst();
        endpoint.dtls->dtlsRecv(hello.data(), hello.size(), IPaddr::from_ipv4(192, 0, 2, 7), 5004);
        EXPECT_EQ(SentSizes(), c.datagrams) << c.bodies.front();
        // The first limit given to the layer is that of the handshake.
        EXPECT_EQ(fake->mtus.front(), DTLS_HANDSHAKE_MTU);
    }
}

TEST_F(DtlsRecordTest, DatagramsThatAreNoDtlsAreLeftToTheNextReader) {
    Bytes type24 = record(24, 0, Bytes(20, 0));
    EXPECT_FALSE(endpoint.dtls->dtlsRecv(type24.data(), type24.size(), IPaddr::from_ipv4(192, 0, 2, 7), 5004))
        << "no connection set up";
    Connect(true);
    Bytes cut = record(22, 0, Bytes(30, 0));
    // The header still promises 30 bytes of body while only 29 follow.
    cut.pop_back();
    // Before the peer's first message a DTLS datagram is taken but kept from the layer: it can only
    // be an earlier connection's.
    struct Case {
        const char* what;
        Bytes datagram;
        bool taken;
        size_t written;
    } cases[] = {
        {"type 24", type24, false, 0},
        {"13 bytes", Bytes(record(22, 0, Bytes())), false, 0},
        {"RTP", Bytes{0x80, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xaa, 0xbb}, false, 0},
        {"record longer than the datagram", cut, false, 0},
        {"handshake record before the ClientHello", record(22, 0, Bytes(30, 16)), true, 0},
        {"change cipher spec before the ClientHello", record(20, 0, Bytes{1}), true, 0},
        {"ClientHello", PeersFirst(), true, 1},
        {"handshake record after it", record(22, 0, Bytes(30, 16)), true, 1},
    };
    // All cases run on the same connection, so their order matters: those before the ClientHello
    // need it not to have come yet, and the last one needs it.
    for (const Case& c : cases) {
        // What the layer has been given is counted as a difference, because entries of earlier
        // cases remain.
        size_t before = fake->written.size();
        EXPECT_EQ(endpoint.dtls->dtlsRecv(c.datagram.data(), c.datagram.size(), IPaddr::from_ipv4(192, 0, 2, 7), 5004),
                  c.taken)
            << c.what;
        EXPECT_EQ(fake->written.size(), before + c.written) << c.what;
    }
}

// Until the peer's opening message of this connection arrived, only it (and a server's refusal of
// the hello) reaches the layer; what came before it is an earlier connection's. After it,
// everything does.
TEST_F(DtlsRecordTest, BeforeThePeersOpeningMessageNothingElseReachesTheLayer) {
    Bytes serverHelloBehind = record(20, 0, Bytes{1});
    // The opening message is the second record here, so the endpoint must look past the first one.
    // The whole datagram then goes to the layer, which is why two writes are expected.
    Bytes serverHello = record(22, 0, Bytes(30, 2));
    serverHelloBehind.insert(serverHelloBehind.end(), serverHello.begin(), serverHello.end());
    // In the case of the encrypted Finished the body begins with 2, the number of a ServerHello.
    // Its epoch of 1 makes that byte ciphertext, so it must not open the connection.
    struct Case {
        const char* what;
        bool server;
        Bytes datagram;
        size_t written; // records
        bool opens;
    } cases[] = {
        {"NewSessionTicket to a client", false, record(22, 0, Bytes(30, 4)), 0, false},
        {"ChangeCipherSpec to a client", false, record(20, 0, Bytes{1}), 0, false},
        {"encrypted Finished to a client", false, record(22, 1, Bytes(40, 2)), 0, false},
        {"HelloVerifyRequest to a client", false, record(22, 0, Bytes(30, 3)), 1, true},
        {"ServerHello behind another record", false, serverHelloBehind, 2, true},
        {"fatal alert to a client", false, record(21, 0, Bytes{2, 40}), 1, false},
        {"Certificate to a server", true, record(22, 0, Bytes(30, 11)), 0, false},
        {"alert to a server", true, record(21, 0, Bytes{2, 40}), 0, false},
        {"ClientHello to a server", true, record(22, 0, Bytes(30, 1)), 1, true},
    };
    for (const Case& c : cases) {
        Connect(c.server);
        EXPECT_TRUE(
            endpoint.dtls->dtlsRecv(c.datagram.data(), c.datagram.size(), IPaddr::from_ipv4(192, 0, 2, 7), 5004))
            << c.what;
        EXPECT_EQ(fake->written.size(), c.written) << c.what;
        size_t before = fake->written.size();
        // An ordinary later message shows whether the connection was opened. The fatal alert
        // reaches the layer and yet does not open it, so this message is held back there.
        Bytes later = record(22, 0, Bytes(30, 16));
        EXPECT_TRUE(endpoint.dtls->dtlsRecv(later.data(), later.size(), IPaddr::from_ipv4(192, 0, 2, 7), 5004));
        EXPECT_EQ(fake->written.size(), before + (c.opens ? 1 : 0)) << c.what << ", then a later message";
    }
}

TEST_F(DtlsRecordTest, AlertsAfterTheHandshake) {
    // In epoch 1 the endpoint cannot read the alert and goes by what the layer returns. In epoch 0
    // it reads level and description from the body itself, which is why the layer is set to tell
    // nothing in those cases.
    struct Case {
        const char* what;
        uint16_t epoch;
        Bytes body;
        int decoded; // what the layer tells of an encrypted alert
        std::vector<unsigned> closed;
    } cases[] = {
        {"encrypted fatal alert", 1, Bytes(26, 0x55), OP_SSL_ERROR, {DTLS_ERROR_ALERT}},
        {"encrypted close_notify", 1, Bytes(26, 0x55), OP_SSL_CLOSE, {DTLS_CLOSED}},
        {"encrypted warning", 1, Bytes(26, 0x55), OP_SSL_NEED_READ, {}},
        {"plain fatal handshake failure", 0, Bytes{2, 40}, OP_SSL_NEED_READ, {DTLS_ERROR_ALERT}},
        {"plain close_notify", 0, Bytes{1, 0}, OP_SSL_NEED_READ, {DTLS_CLOSED}},
        {"plain warning no_renegotiation", 0, Bytes{1, 100}, OP_SSL_NEED_READ, {}},
        {"plain alert too short", 0, Bytes{2}, OP_SSL_NEED_READ, {}},
    };
    for (const Case& c : cases) {
        endpoint.closed.clear();
        // Set up anew for each case, since an alert that closes leaves the endpoint idle.
        Connect(false);
        Complete(fingerprint);
        ASSERT_EQ(endpoint.dtls->State(), DTLS_STATE_CONNECTED) << c.what;
        // Set only after the handshake has completed, so that the code is met by the alert and not
        // by the records before it.
        fake->decoded = c.decoded;
        Bytes alert = record(21, c.epoch, c.body);
        EXPECT_TRUE(endpoint.dtls->dtlsRecv(alert.data(), alert.size(), IPaddr::from_ipv4(192, 0, 2, 7), 5004));
        EXPECT_EQ(endpoint.closed, c.closed) << c.what;
        EXPECT_EQ(endpoint.dtls->State(), c.closed.empty() ? DTLS_STATE_CONNECTED : DTLS_STATE_IDLE) << c.what;
    }
}

TEST_F(DtlsRecordTest, NoKeysWithoutAMatchingPeerCertificate) {
    uint8_t other[32];
    std::memcpy(other, fingerprint, 32);
    // Differs in the lowest bit of the last byte, so only a comparison of all 32 bytes notices it.
    other[31] ^= 1;
    struct Case {
        const char* what;
        bool report;
        const uint8_t* peer;
        bool keys;
    } cases[] = {
        {"matching", true, fingerprint, true},
        {"another certificate", true, other, false},
        {"no certificate", true, nullptr, false},
        {"nothing reported by the layer", false, fingerprint, false},
    };
    for (const Case& c : cases) {
        endpoint.closed.clear();
        // The endpoint outlives the cases, and keys left from the matching one would look like
        // keys given out wrongly.
        endpoint.keys.clear();
        Connect(true);
        fake->report = c.report;
        // A mark to recognize the layer's key bytes by. It has to be set before Complete, which is
        // when they are reported.
        fake->keys[0] = 0x99;
        Complete(c.peer);
        EXPECT_EQ(!endpoint.keys.empty(), c.keys) << c.what;
        EXPECT_EQ(endpoint.closed, c.keys ? std::vector<unsigned>{} : std::vector<unsigned>{DTLS_ERROR_HANDSHAKE})
            << c.what;
        if (c.keys) {
            EXPECT_EQ(endpoint.keys[0], 0x99);
            EXPECT_EQ(endpoint.profile, "SRTP_AES128_CM_SHA1_32");
            // After completion the layer is given the limit for application data in place of the
            // handshake's.
            EXPECT_EQ(fake->mtus.back(), DTLS_APPLICATION_MTU);
        }
    }
}

TEST_F(DtlsRecordTest, ServerRepeatsItsLastFlightTwiceMoreAfterCompletionClientNever) {
    for (bool server : {true, false}) {
        endpoint.sent.clear();
        endpoint.timerStarts.clear();
        Connect(server);
        // A body of 60 makes a flight of 73 bytes. It goes out while the handshake completes and
        // is then the last flight, the one a server has to repeat.
        fake->Output(22, {60});
        Complete(fingerprint);
        ASSERT_EQ(endpoint.dtls->State(), DTLS_STATE_CONNECTED);
        // Later sends are counted from here, so the flight's first sending does not count as a
        // repetition.
        size_t sentAtCompletion = endpoint.sent.size();
        ASSERT_GE(sentAtCompletion, 1u);
        std::vector<size_t> sends;
        EXPECT_EQ(endpoint.timer.IsRunning(), server);
        // The time-outs are called directly, without waiting, and in greater number than the
        // endpoint can use, to show that repetition stops.
        for (int i = 0; i < 4; i++) {
            endpoint.dtls->dtlsTimeout(); // a client's was stopped: were it to fire, nothing goes out
            sends.push_back(endpoint.sent.size() - sentAtCompletion);
        }
        if (server) {
            EXPECT_EQ(sends, (std::vector<size_t>{1, 2, 2, 2})) << "20 ms, then 40 ms later, then no more";
            // Completion starts 20 ms and the two repetitions start 40 and 80. The time-out after
            // that sends nothing and starts no further wait.
            EXPECT_EQ(std::vector<unsigned>(endpoint.timerStarts.end() - 3, endpoint.timerStarts.end()),
                      (std::vector<unsigned>{20, 40, 80}));
        } else {
            EXPECT_EQ(sends, (std::vector<size_t>{0, 0, 0, 0}));
        }
    }
}

TEST_F(DtlsRecordTest, PausedUntilUnpausedInitializeCloseAndAbort) {
    // A paused client stays idle and sends nothing; unpaused it sends its hello and runs its timer.
    endpoint.dtls->dtlsConnect(false, 4, IPaddr::from_ipv4(192, 0, 2, 7), 5004, context, fingerprint, 32, true);
    fake = provider.last;
    // The instance exists although the connection is paused, so the hello can be queued now: 100
    // bytes of body and 13 of header make the 113 expected below.
    fake->Output(22, {100});
    EXPECT_EQ(endpoint.dtls->State(), DTLS_STATE_IDLE);
    EXPECT_TRUE(endpoint.sent.empty());
    // What reaches it meanwhile answers nothing it sent: taken, and kept from the layer.
    for (uint8_t type : {uint8_t(22), uint8_t(20)}) {
        // With type 22 this looks just like a ServerHello, which would open a started client. A
        // paused one has sent no hello that it could answer.
        Bytes early = record(type, 0, Bytes(30, 2));
        EXPECT_TRUE(endpoint.dtls->dtlsRecv(early.data(), early.size(), IPaddr::from_ipv4(192, 0, 2, 7), 5004));
    }
    EXPECT_TRUE(fake->written.empty());
    EXPECT_EQ(endpoint.dtls->State(), DTLS_STATE_IDLE);
    EXPECT_TRUE(endpoint.sent.empty());
    endpoint.dtls->dtlsUnpause();
    EXPECT_EQ(endpoint.dtls->State(), DTLS_STATE_HANDSHAKE);
    EXPECT_EQ(SentSizes(), std::vector<size_t>{113});
    EXPECT_EQ(endpoint.timerStarts.back(), 20u);
    // A paused server waits for nothing until unpaused, then 5 s for the client.
    endpoint.timerStarts.clear();
    // Connects the same endpoint again without closing it first. The replaced connection is not
    // reported, as the single entry in closed further down shows.
    endpoint.dtls->dtlsConnect(true, 4, IPaddr::from_ipv4(192, 0, 2, 7), 5004, context, fingerprint, 32, true);
    EXPECT_TRUE(endpoint.timerStarts.empty());
    endpoint.dtls->dtlsUnpause();
    EXPECT_EQ(endpoint.timerStarts, std::vector<unsigned>{5000});
    // Close tells the user, Abort does not; neither twice.
    endpoint.dtls->Close();
    endpoint.dtls->Close();
    EXPECT_EQ(endpoint.closed, std::vector<unsigned>{DTLS_CLOSED});
    Connect(true);
    endpoint.dtls->Abort();
    // The list was not cleared since Close, so the one entry is still the old one and Abort has
    // added nothing.
    EXPECT_EQ(endpoint.closed, std::vector<unsigned>{DTLS_CLOSED});
    EXPECT_EQ(endpoint.dtls->State(), DTLS_STATE_IDLE);
    // Initialising with a fingerprint hands it on (32 bytes at most); without one DTLS is off.
    Bytes local(40, 0x3c);
    endpoint.dtls->dtlsInitialize(local.data(), local.size());
    // Of the 40 bytes given only the first 32 are handed on.
    EXPECT_EQ(endpoint.initialized, Bytes(32, 0x3c));
    EXPECT_EQ(endpoint.dtlsDisabled, 0);
    endpoint.dtls->dtlsInitialize(nullptr, 0);
    EXPECT_TRUE(endpoint.initialized.empty());
    EXPECT_EQ(endpoint.dtlsDisabled, 1);
}

TEST_F(DtlsRecordTest, NoInstanceFromTheLayerLeavesTheEndpointIdleAndSilent) {
    provider.refuse = true;
    for (bool server : {true, false}) {
        // The refused instance leaves no connection behind, so the hello below is not taken, and
        // Close has nothing to report and stays silent.
        endpoint.dtls->dtlsConnect(server, 4, IPaddr::from_ipv4(192, 0, 2, 7), 5004, context, fingerprint, 32, false);
        EXPECT_EQ(endpoint.dtls->State(), DTLS_STATE_IDLE);
        Bytes hello = record(22, 0, Bytes(30, 1));
        EXPECT_FALSE(endpoint.dtls->dtlsRecv(hello.data(), hello.size(), IPaddr::from_ipv4(192, 0, 2, 7), 5004));
        endpoint.dtls->Close();
    }
    EXPECT_TRUE(endpoint.sent.empty());
    EXPECT_TRUE(endpoint.closed.empty());
    EXPECT_TRUE(endpoint.timerStarts.empty());
}

} // namespace
