// Two media sessions of ours with DTLS certificates carry media encrypted on a test link
// (198.51.100.1 in a network namespace of the test's own): every datagram passes a relay of the
// test, which sees only SRTP and SRTCP, through ResetSrtpSessions and a new handshake; forged
// packets give one 0x50005; a fingerprint that is not the peer's certificate's gives DtlsFailed and
// no media; without a certificate on one side both run plain and say so.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/core/iomux.h"
#include "client/media/media_session.h"
#include "client/service/ssl.h"
#include "tests/support/loop_driver.h"
#include "tests/support/media_netns.h"
#include "tests/support/media_recorder.h"
#include "tests/support/tls_test_util.h"

namespace {

const std::vector<CodecAssignments> ASSIGNMENTS = {{MEDIA_CODER_G711A, 8}, {MEDIA_CODER_G711U, 0}};
constexpr size_t VOICE = 160;
constexpr size_t TAG = 10;

int udp_socket(uint16_t* port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, MediaNetNs::ADDRESS, &a.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t size = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    *port = ntohs(a.sin_port);
    return fd;
}

void send_to(int fd, uint16_t port, const uint8_t* data, size_t length) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, MediaNetNs::ADDRESS, &a.sin_addr);
    a.sin_port = htons(port);
    ::sendto(fd, data, length, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
}

bool is_rtp(const Bytes& d) {
    return d.size() >= 12 && (d[0] & 0xC0) == 0x80 && !(d[1] >= 200 && d[1] <= 206);
}
bool is_rtcp(const Bytes& d) {
    return d.size() >= 8 && (d[0] & 0xC0) == 0x80 && d[1] >= 200 && d[1] <= 206;
}
bool is_dtls(const Bytes& d) {
    return !d.empty() && d[0] >= 20 && d[0] < 64;
}
// connectivity checks and their answers (magic cookie)
bool is_stun(const Bytes& d) {
    return d.size() >= 20 && d[0] < 2 && d[4] == 0x21 && d[5] == 0x12 && d[6] == 0xA4 && d[7] == 0x42;
}

// Stands between the two sessions on one component: a sends to facingA, b to facingB; each
// datagram goes on to the other side's port and is kept.
class Relay {
public:
    struct Datagram {
        bool fromA;
        Bytes data;
    };

    Relay() {
        fdA = udp_socket(&facingA);
        fdB = udp_socket(&facingB);
        if (::pipe2(stop, O_CLOEXEC) != 0) stop[0] = stop[1] = -1;
    }
    ~Relay() {
        if (thread.joinable()) {
            (void)!::write(stop[1], "x", 1);
            thread.join();
        }
        for (int fd : {fdA, fdB, stop[0], stop[1]}) ::close(fd);
    }
    // Called on the relay's thread with each datagram before it goes on.
    std::function<void(bool fromA, const Bytes& data)> before;
    // A datagram to a's port from the relay's socket facing a, as if the peer had sent it.
    void InjectToA(const Bytes& data) { send_to(fdA, toA, data.data(), data.size()); }

    void Start(uint16_t portA, uint16_t portB) {
        toA = portA;
        toB = portB;
        thread = std::thread([this] { Run(); });
    }
    std::vector<Datagram> Taken() {
        std::lock_guard<std::mutex> lock(m);
        return seen;
    }
    // RTP and RTCP datagrams of one side so far, counted once a mark sent now has passed behind
    // what that side sent before.
    size_t MediaFrom(bool a) {
        if (!thread.joinable()) return 0; // not in use
        uint16_t port = 0;
        int fd = udp_socket(&port);
        const uint8_t mark = 0; // no DTLS, RTP or RTCP: nobody takes it
        send_to(fd, a ? facingA : facingB, &mark, 1);
        ::close(fd);
        marksSent++;
        for (int waited = 0; waited < kolt_test::kWaitLimitMs; waited += 5) {
            {
                std::lock_guard<std::mutex> lock(m);
                size_t marks = 0, media = 0;
                for (const Datagram& d : seen) {
                    marks += d.data.size() == 1;
                    media += d.fromA == a && (is_rtp(d.data) || is_rtcp(d.data));
                }
                if (marks == marksSent) return media;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the mark did not pass the relay";
        return 0;
    }

    uint16_t facingA = 0, facingB = 0;

private:
    void Run() {
        for (;;) {
            pollfd p[3] = {{fdA, POLLIN, 0}, {fdB, POLLIN, 0}, {stop[0], POLLIN, 0}};
            if (::poll(p, 3, -1) < 0 || p[2].revents) return;
            for (int i = 0; i < 2; i++) {
                if (!p[i].revents) continue;
                uint8_t buffer[2048];
                ssize_t n = ::recv(p[i].fd, buffer, sizeof(buffer), 0);
                if (n <= 0) continue;
                Bytes data(buffer, buffer + n);
                {
                    std::lock_guard<std::mutex> lock(m);
                    seen.push_back({i == 0, data});
                }
                if (before) before(i == 0, data);
                send_to(i == 0 ? fdB : fdA, i == 0 ? toB : toA, buffer, static_cast<size_t>(n));
            }
        }
    }

    int fdA = -1, fdB = -1;
    int stop[2] = {-1, -1};
    uint16_t toA = 0, toB = 0;
    std::mutex m;
    std::vector<Datagram> seen;
    size_t marksSent = 0;
    std::thread thread;
};

// A party on the test link that is neither side: another address of the link.
class Stranger {
public:
    static constexpr const char* ADDRESS = "198.51.100.9";
    explicit Stranger(MediaNetNs& ns) {
        ok = ns.AddAddress(std::string(ADDRESS) + "/24");
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, ADDRESS, &a.sin_addr);
        ok = ok && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    }
    ~Stranger() { ::close(fd); }
    Stranger(const Stranger&) = delete;
    Stranger& operator=(const Stranger&) = delete;
    void SendTo(uint16_t port, const Bytes& data) const { send_to(fd, port, data.data(), data.size()); }
    bool ok = false;

private:
    int fd = -1;
};

// One plaintext handshake record of epoch 0 holding one unfragmented message.
Bytes dtls_handshake(uint8_t type, uint16_t messageSeq, const Bytes& body) {
    auto b = [](size_t v, int shift) { return static_cast<uint8_t>(v >> shift); };
    size_t n = body.size();
    Bytes message = {type, 0, b(n, 8), b(n, 0), b(messageSeq, 8), b(messageSeq, 0), 0, 0, 0, 0, b(n, 8), b(n, 0)};
    message.insert(message.end(), body.begin(), body.end());
    size_t m = message.size();
    Bytes record = {22, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, b(messageSeq, 0), b(m, 8), b(m, 0)};
    record.insert(record.end(), message.begin(), message.end());
    return record;
}

// What a stranger forges to end a handshake: a HelloVerifyRequest and ServerHellos for a client,
// ClientHellos for a server, at the message numbers a real peer's would have.
std::vector<Bytes> forged_hellos() {
    Bytes random(32, 0xA5);
    Bytes verify = {0xFE, 0xFF, 8, 1, 2, 3, 4, 5, 6, 7, 8};
    Bytes serverHello = {0xFE, 0xFD};
    serverHello.insert(serverHello.end(), random.begin(), random.end());
    serverHello.insert(serverHello.end(), {0, 0xC0, 0x2B, 0});
    Bytes clientHello = {0xFE, 0xFD};
    clientHello.insert(clientHello.end(), random.begin(), random.end());
    clientHello.insert(clientHello.end(), {0, 0, 0, 2, 0xC0, 0x2B, 1, 0});
    return {dtls_handshake(3, 0, verify), dtls_handshake(2, 0, serverHello), dtls_handshake(2, 1, serverHello),
            dtls_handshake(1, 0, clientHello), dtls_handshake(1, 1, clientHello)};
}

class MediaChannelDtlsTest : public ::testing::Test {
protected:
    struct Side {
        explicit Side(std::vector<uint32_t> coders) : user(std::move(coders)) {}
        Recorder user;
        std::unique_ptr<SSLSocketContext> context;
        std::unique_ptr<IMedia> media;
        Relay* rtcpRelay = nullptr;
        MediaChannel* Channel() const { return static_cast<Media*>(media.get())->ConnectedChannel(); }
        uint16_t Port() const { return static_cast<Media*>(media.get())->Port(); }
        size_t Count(uint32_t code) const {
            size_t n = 0;
            for (const Recorder::Event& e : user.events) n += e.code == code;
            return n;
        }
    };

    void SetUp() override {
        REQUIRE_MEDIA_NETNS(ns);
        TestPki::Get();
        mux.reset(IIoMux::Create(0));
        driver = std::make_unique<LoopDriver>(mux.get());
    }
    void TearDown() override {
        driver.reset();
        mux.reset();
    }
    void OnLoop(std::function<void()> fn) { driver->OnLoop(std::move(fn)); }
    bool Await(std::function<bool()> pred) { return driver->Await(std::move(pred)); }

    // A context with a self-signed certificate of the test's, or (leaf null) one the session
    // finds empty and fills itself.
    static std::unique_ptr<SSLSocketContext> Context(const TestPki::Leaf* leaf) {
        std::unique_ptr<SSLSocketContext> c(GetSSLProvider()->CreateSSLSocketContext(nullptr));
        if (leaf) {
            c->SetDtls(true); // before the certificate, which builds the library contexts
            const auto* pem = reinterpret_cast<const uint8_t*>(leaf->pem.data());
            c->SetServerCertificate(pem, leaf->pem.size(), nullptr);
            c->SetClientCertificate(pem, leaf->pem.size(), nullptr);
        }
        return c;
    }
    static const TestPki::Leaf& Leaf() {
        static TestPki::Leaf leaf = TestPki::Get().Issue("media-dtls", "DNS:media.test", true);
        return leaf;
    }

    void Initialize(Side& side, bool rtcpMux) {
        OnLoop([&] {
            side.media.reset(provider.CreateMedia(mux.get(), &side.user, nullptr, MEDIA_TYPE_AUDIO));
            MediaInitParameters p;
            p.portMin = 1024;
            p.portMax = 65535;
            p.assignments = &ASSIGNMENTS;
            p.rtcpMux = rtcpMux;
            p.socketContext = side.context.get();
            side.media->Initialize(p);
        });
        ASSERT_TRUE(Await([&] { return side.user.completed == 1; }));
    }

    // The peer's description as signaling hands it over, its candidate being the relay's side.
    static std::unique_ptr<MediaConfig> Remote(const MediaConfig& peer, uint16_t rtp, uint16_t rtcp) {
        auto remote = std::make_unique<MediaConfig>(peer);
        IceCandidate c;
        c.address = MediaNetNs::ADDRESS;
        c.rtpPort = rtp;
        c.rtcpPort = rtcp;
        remote->ice->candidates = {c};
        return remote;
    }

    // a controls ICE and so serves DTLS; the relays are started here.
    void Connect(Side& a, Side& b, Relay& rtp, Relay* rtcp, const std::string* fingerprintForA = nullptr) {
        auto forA = Remote(b.user.config, rtp.facingA, rtcp ? rtcp->facingA : 0);
        auto forB = Remote(a.user.config, rtp.facingB, rtcp ? rtcp->facingB : 0);
        if (fingerprintForA) forA->ice->fingerprint = *fingerprintForA;
        OnLoop([&] {
            a.media->Connect(std::move(forA), false, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
            b.media->Connect(std::move(forB), true, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
        });
    }

    void Close(std::vector<Side*> sides) {
        OnLoop([&] {
            for (Side* s : sides) s->media->Close();
        });
        EXPECT_TRUE(Await([&] {
            for (Side* s : sides)
                if (s->user.closed != 1) return false;
            return true;
        }));
        OnLoop([&] {
            for (Side* s : sides) s->media.reset();
        });
    }

    // Voice of one byte value, sent by `from` on the loop.
    void SendVoice(Side& from, uint8_t value, uint32_t timestamp) {
        OnLoop([&] {
            Bytes voice(VOICE, value);
            from.media->RtpSend(voice.data(), voice.size(), timestamp, 0, false);
        });
    }

    MediaNetNs ns;
    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<LoopDriver> driver;
    MediaProvider provider;
};

// RTP as the relay saw it: never the voice in the clear, always the tag behind it.
void ExpectOnlySrtp(const std::vector<Relay::Datagram>& taken, size_t from, size_t* rtp, size_t* rtcp) {
    for (size_t i = from; i < taken.size(); i++) {
        const Bytes& d = taken[i].data;
        if (is_rtp(d)) {
            (*rtp)++;
            ASSERT_EQ(d.size(), 12 + VOICE + TAG);
            EXPECT_NE(Bytes(d.begin() + 12, d.begin() + 12 + VOICE), Bytes(VOICE, d[12])) << "voice in the clear";
        } else if (is_rtcp(d)) {
            (*rtcp)++;
            // the SRTCP index word behind the packet has the E bit
            size_t length = (static_cast<size_t>(d[2] << 8 | d[3]) + 1) * 4;
            ASSERT_EQ(d.size(), length + 4 + TAG);
            EXPECT_TRUE(d[length] & 0x80);
        } else if (d.size() > 1 && !is_stun(d)) { // a mark of the test's
            EXPECT_TRUE(is_dtls(d)) << "datagram " << i << " of " << d.size() << " bytes";
        }
    }
}

TEST_F(MediaChannelDtlsTest, MediaGoEncryptedBothWaysAndAgainAfterResetAndANewHandshake) {
    driver->Play([&] {
        for (bool rtcpMux : {true, false}) {
            SCOPED_TRACE(rtcpMux ? "rtcp-mux" : "RTCP on its own port");
            Side a({MEDIA_CODER_G711A}), b({MEDIA_CODER_G711A});
            a.context = Context(&Leaf());
            b.context = Context(nullptr); // the session makes a certificate
            Relay rtp, rtcp;
            Initialize(a, rtcpMux);
            Initialize(b, rtcpMux);
            // each description carries its own certificate's fingerprint, as upper-case hexadecimal
            for (Side* s : {&a, &b}) {
                size_t n = 0;
                const uint8_t* f = s->context->GetCertificateFingerprint(&n);
                ASSERT_TRUE(f);
                ASSERT_EQ(n, 32u);
                std::string hex;
                for (size_t i = 0; i < n; i++) {
                    char two[3];
                    std::snprintf(two, sizeof(two), "%02X", f[i]);
                    hex += two;
                }
                EXPECT_EQ(s->user.config.ice->fingerprint, hex);
            }
            rtp.Start(a.Port(), b.Port());
            if (!rtcpMux) rtcp.Start(a.Port() + 1, b.Port() + 1);
            Connect(a, b, rtp, rtcpMux ? nullptr : &rtcp);
            ASSERT_TRUE(Await([&] { return a.user.results.size() == 1 && b.user.results.size() == 1; }));
            OnLoop([&] {
                EXPECT_EQ(a.user.results[0], std::nullopt);
                EXPECT_EQ(b.user.results[0], std::nullopt);
                EXPECT_EQ(a.Count(MEDIA_CODE_NO_ENCRYPTION) + b.Count(MEDIA_CODE_NO_ENCRYPTION), 0u);
                ASSERT_TRUE(a.Channel() && b.Channel());
                EXPECT_TRUE(a.Channel()->Encrypted());
                EXPECT_EQ(a.Channel()->DtlsState(DTLS_COMPONENT_RTP), DTLS_STATE_CONNECTED);
                EXPECT_EQ(b.Channel()->DtlsState(DTLS_COMPONENT_RTCP),
                          rtcpMux ? DTLS_STATE_IDLE : DTLS_STATE_CONNECTED);
            });
            SendVoice(a, 0x11, 1000);
            SendVoice(b, 0x22, 2000);
            // RTCP: a full intra request each way (the peer raises it once)
            OnLoop([&] {
                a.media->SendFir();
                b.media->SendFir();
            });
            ASSERT_TRUE(Await([&] {
                auto firs = [](const Side& s) {
                    size_t n = 0;
                    for (const Recorder::Event& e : s.user.events) n += e.kind == MEDIA_EVENT_FULL_INTRA_REQUEST;
                    return n;
                };
                return a.user.packets.size() == 1 && b.user.packets.size() == 1 && firs(a) == 1 && firs(b) == 1;
            }));
            OnLoop([&] {
                EXPECT_EQ(b.user.packets[0].payload, Bytes(VOICE, 0x11));
                EXPECT_EQ(a.user.packets[0].payload, Bytes(VOICE, 0x22));
            });
            size_t rtpCount = 0, rtcpCount = 0;
            ExpectOnlySrtp(rtp.Taken(), 0, &rtpCount, &rtcpCount);
            ExpectOnlySrtp(rtcp.Taken(), 0, &rtpCount, &rtcpCount);
            EXPECT_EQ(rtpCount, 2u);
            EXPECT_GE(rtcpCount, 2u);

            // without keys nothing goes out, then a new handshake brings new ones
            OnLoop([&] {
                a.media->ResetSrtpSessions();
                b.media->ResetSrtpSessions();
            });
            size_t sent = rtp.MediaFrom(true) + rtcp.MediaFrom(true);
            size_t before = rtp.Taken().size(), rtcpBefore = rtcp.Taken().size();
            SendVoice(a, 0x33, 3000);
            OnLoop([&] { a.media->SendFir(); });
            EXPECT_EQ(rtp.MediaFrom(true) + rtcp.MediaFrom(true), sent) << "sent without keys";
            Connect(a, b, rtp, rtcpMux ? nullptr : &rtcp);
            ASSERT_TRUE(Await([&] { return a.user.results.size() == 2 && b.user.results.size() == 2; }));
            // a failed handshake says so here, rather than as media awaited in vain
            std::optional<std::string> resultA, resultB;
            OnLoop([&] {
                resultA = a.user.results[1];
                resultB = b.user.results[1];
            });
            ASSERT_EQ(resultA, std::nullopt);
            ASSERT_EQ(resultB, std::nullopt);
            SendVoice(a, 0x44, 4000);
            SendVoice(b, 0x55, 5000);
            ASSERT_TRUE(Await([&] { return a.user.packets.size() == 2 && b.user.packets.size() == 2; }));
            OnLoop([&] {
                EXPECT_EQ(b.user.packets[1].payload, Bytes(VOICE, 0x44));
                EXPECT_EQ(a.user.packets[1].payload, Bytes(VOICE, 0x55));
                EXPECT_EQ(a.Count(MEDIA_CODE_NO_ENCRYPTION) + b.Count(MEDIA_CODE_NO_ENCRYPTION), 0u)
                    << "the old keys' packets were dropped, not counted";
            });
            rtpCount = rtcpCount = 0;
            ExpectOnlySrtp(rtp.Taken(), before, &rtpCount, &rtcpCount);
            ExpectOnlySrtp(rtcp.Taken(), rtcpBefore, &rtpCount, &rtcpCount);
            EXPECT_EQ(rtpCount, 2u);
            Close({&a, &b});
        }
    });
}

TEST_F(MediaChannelDtlsTest, TenForgedPacketsGiveOneAuthenticationFailure) {
    Side a({MEDIA_CODER_G711A}), b({MEDIA_CODER_G711A});
    a.context = Context(&Leaf());
    b.context = Context(&Leaf());
    Relay rtp;
    uint16_t forgerPort = 0;
    int forger = udp_socket(&forgerPort);
    driver->Play([&] {
        Initialize(a, true);
        Initialize(b, true);
        rtp.Start(a.Port(), b.Port());
        Connect(a, b, rtp, nullptr);
        ASSERT_TRUE(Await([&] { return a.user.results.size() == 1 && b.user.results.size() == 1; }));
        uint32_t timestamp = 0;
        SendVoice(b, 0x22, timestamp += 160);
        ASSERT_TRUE(Await([&] { return a.user.packets.size() == 1; }));
        // forged packets of the peer's stream, ahead of its sequence (no replays), with a made-up tag
        uint16_t seq = 0;
        OnLoop([&] { seq = static_cast<uint16_t>(a.Channel()->Receive().highestSeq); });
        auto forge = [&](int n) {
            for (int i = 0; i < n; i++) {
                Bytes p(12 + VOICE + TAG, 0x5A);
                p[0] = 0x80;
                p[1] = 8;
                seq = static_cast<uint16_t>(seq + 100);
                p[2] = static_cast<uint8_t>(seq >> 8);
                p[3] = static_cast<uint8_t>(seq);
                rtp.InjectToA(p);
                send_to(forger, a.Port(), p.data(), p.size()); // a stranger's copy is neither tried nor counted
            }
            // a good packet behind them: once it is taken, so were they
            size_t got = a.user.packets.size();
            SendVoice(b, 0x22, timestamp += 160);
            return Await([&] { return a.user.packets.size() == got + 1; });
        };
        ASSERT_TRUE(forge(9));
        OnLoop([&] { EXPECT_EQ(a.Count(MEDIA_CODE_NO_ENCRYPTION), 0u) << "nine failures"; });
        ASSERT_TRUE(forge(9)); // the good packet between restarted the count
        OnLoop([&] { EXPECT_EQ(a.Count(MEDIA_CODE_NO_ENCRYPTION), 0u) << "nine again"; });
        ASSERT_TRUE(forge(10));
        ASSERT_TRUE(forge(10));
        OnLoop([&] {
            ASSERT_EQ(a.Count(MEDIA_CODE_NO_ENCRYPTION), 1u);
            for (const Recorder::Event& e : a.user.events) {
                if (e.code != MEDIA_CODE_NO_ENCRYPTION) continue;
                EXPECT_EQ(e.kind, MEDIA_EVENT_ERROR);
                EXPECT_EQ(e.text, "SRTP authentication failed");
                EXPECT_EQ(e.source, "RTP");
            }
            EXPECT_EQ(a.user.packets.size(), 5u) << "no forged packet was taken";
            EXPECT_EQ(b.Count(MEDIA_CODE_NO_ENCRYPTION), 0u);
        });
        Close({&a, &b});
    });
    ::close(forger);
}

// On a multiplexed port every RTCP packet type is RTCP: a peer's extended reports (207) and
// RFC 2032 key-frame requests (192) are neither the peer's RTP (its sequence, its losses) nor, once
// encrypted, forged RTP counted against the call.
TEST_F(MediaChannelDtlsTest, EveryRtcpTypeOfThePeerOnTheMultiplexedPortIsRtcp) {
    driver->Play([&] {
        for (bool encrypted : {false, true}) {
            SCOPED_TRACE(encrypted ? "SRTP" : "plain");
            Side a({MEDIA_CODER_G711A}), b({MEDIA_CODER_G711A});
            if (encrypted) {
                a.context = Context(&Leaf());
                b.context = Context(&Leaf());
            }
            Relay rtp;
            Initialize(a, true);
            Initialize(b, true);
            rtp.Start(a.Port(), b.Port());
            Connect(a, b, rtp, nullptr);
            ASSERT_TRUE(Await([&] { return a.user.results.size() == 1 && b.user.results.size() == 1; }));
            uint32_t timestamp = 0;
            SendVoice(b, 0x22, timestamp += 160);
            ASSERT_TRUE(Await([&] { return a.user.packets.size() == 1; }));
            uint16_t seq = 0;
            size_t failures = 0;
            OnLoop([&] {
                seq = static_cast<uint16_t>(a.Channel()->Receive().highestSeq);
                failures = a.Count(MEDIA_CODE_NO_ENCRYPTION); // plain: the one notice that says so
                const uint32_t ssrc = b.Channel()->Ssrc();
                const uint8_t s[4] = {uint8_t(ssrc >> 24), uint8_t(ssrc >> 16), uint8_t(ssrc >> 8), uint8_t(ssrc)};
                for (int i = 0; i < 12; i++) {
                    // an extended report of the peer with one receiver reference time block, or a FIR
                    Bytes xr = {0x80, 207, 0, 4, s[0], s[1], s[2], s[3], 4, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, uint8_t(i)};
                    Bytes fir = {0x80, 192, 0, 1, 0, 0, 0, 0};
                    Bytes& p = i % 2 ? fir : xr;
                    b.Channel()->RtcpSend(p.data(), p.size());
                }
            });
            // a good packet behind them: once it is taken, so were they
            SendVoice(b, 0x22, timestamp += 160);
            ASSERT_TRUE(Await([&] { return a.user.packets.size() == 2; }));
            OnLoop([&] {
                EXPECT_EQ(a.Channel()->Receive().highestSeq, uint16_t(seq + 1)) << "an RTCP packet read as RTP";
                EXPECT_EQ(a.Channel()->Receive().cumulativeLost, 0);
                EXPECT_EQ(a.Count(MEDIA_CODE_NO_ENCRYPTION), failures) << "RTCP counted as forged RTP";
            });
            Close({&a, &b});
        }
    });
}

// A stranger on the link forges hellos of each kind at both sides during their handshakes (as the
// first datagram of each component reaches a side), then SRTP of the peer's stream and RTCP with
// the peer's SSRC: the call comes up encrypted on its pair and takes nothing of the stranger's.
TEST_F(MediaChannelDtlsTest, AStrangersForgeriesDuringAndAfterTheHandshakeAreDropped) {
    Stranger stranger(ns);
    ASSERT_TRUE(stranger.ok);
    driver->Play([&] {
        for (bool rtcpMux : {true, false}) {
            SCOPED_TRACE(rtcpMux ? "rtcp-mux" : "RTCP on its own port");
            Side a({MEDIA_CODER_G711A}), b({MEDIA_CODER_G711A});
            a.context = Context(&Leaf());
            b.context = Context(&Leaf());
            Relay rtp, rtcp;
            Initialize(a, rtcpMux);
            Initialize(b, rtcpMux);
            const uint16_t portA = a.Port(), portB = b.Port();
            std::atomic<int> forgedTo[2][2] = {}; // [component][to a]
            auto forge = [&](int component, Relay& relay) {
                relay.before = [&, component](bool fromA, const Bytes& d) {
                    if (!is_dtls(d) || forgedTo[component][!fromA].exchange(1)) return;
                    uint16_t to = static_cast<uint16_t>((fromA ? portB : portA) + component);
                    for (const Bytes& f : forged_hellos()) stranger.SendTo(to, f);
                };
            };
            forge(0, rtp);
            forge(1, rtcp);
            rtp.Start(portA, portB);
            if (!rtcpMux) rtcp.Start(portA + 1, portB + 1);
            Connect(a, b, rtp, rtcpMux ? nullptr : &rtcp);
            ASSERT_TRUE(Await([&] { return a.user.results.size() == 1 && b.user.results.size() == 1; }));
            EXPECT_EQ(forgedTo[0][0] + forgedTo[0][1], 2) << "the hellos were forged at both sides";
            EXPECT_EQ(forgedTo[1][0] + forgedTo[1][1], rtcpMux ? 0 : 2);
            OnLoop([&] {
                EXPECT_EQ(a.user.results[0], std::nullopt);
                EXPECT_EQ(b.user.results[0], std::nullopt);
                ASSERT_TRUE(a.Channel() && b.Channel());
                EXPECT_TRUE(a.Channel()->Encrypted());
                EXPECT_EQ(a.Channel()->DtlsState(DTLS_COMPONENT_RTP), DTLS_STATE_CONNECTED);
                EXPECT_EQ(b.Channel()->DtlsState(DTLS_COMPONENT_RTP), DTLS_STATE_CONNECTED);
            });
            SendVoice(b, 0x22, 160);
            ASSERT_TRUE(Await([&] { return a.user.packets.size() == 1; }));
            // SRTP of b's stream ahead of its sequence, and a receiver report with b's SSRC
            uint32_t ssrcB = 0;
            uint16_t seq = 0;
            OnLoop([&] {
                ssrcB = a.Channel()->Receive().remoteSsrc;
                seq = static_cast<uint16_t>(a.Channel()->Receive().highestSeq);
            });
            for (int i = 0; i < 12; i++) {
                Bytes p(12 + VOICE + TAG, 0x5A);
                p[0] = 0x80;
                p[1] = 8;
                seq = static_cast<uint16_t>(seq + 1 + i);
                p[2] = static_cast<uint8_t>(seq >> 8);
                p[3] = static_cast<uint8_t>(seq);
                for (int k = 0; k < 4; k++) p[8 + k] = static_cast<uint8_t>(ssrcB >> (24 - 8 * k));
                stranger.SendTo(portA, p);
                Bytes report(8 + 24 + 4 + TAG, 0);
                report[0] = 0x81;
                report[1] = 201;
                report[3] = 7;
                for (int k = 0; k < 4; k++) report[4 + k] = static_cast<uint8_t>(ssrcB >> (24 - 8 * k));
                report[14] = 1; // 256 lost
                stranger.SendTo(static_cast<uint16_t>(portA + (rtcpMux ? 0 : 1)), report);
            }
            // a good packet behind them: once it is taken, so were they
            SendVoice(b, 0x33, 320);
            ASSERT_TRUE(Await([&] { return a.user.packets.size() == 2; }));
            OnLoop([&] {
                EXPECT_EQ(a.user.packets[1].payload, Bytes(VOICE, 0x33));
                for (Side* s : {&a, &b})
                    for (const Recorder::Event& e : s->user.events)
                        EXPECT_NE(e.code, MEDIA_CODE_NO_ENCRYPTION) << e.text;
                for (const RtcpStatistics& r : a.user.statistics) EXPECT_FALSE(r.remote && r.lost == 256);
            });
            Close({&a, &b});
        }
    });
}

TEST_F(MediaChannelDtlsTest, AFingerprintNotThePeersFailsWithoutMedia) {
    struct Case {
        const char* name;
        std::string fingerprint;
    };
    // another certificate's (one digit changed), and one that reads as no fingerprint at all
    std::vector<Case> cases = {{"another certificate's", ""}, {"unreadable", "sha-256 not:hex"}};
    driver->Play([&] {
        for (Case& c : cases) {
            SCOPED_TRACE(c.name);
            Side a({MEDIA_CODER_G711A}), b({MEDIA_CODER_G711A});
            a.context = Context(&Leaf());
            b.context = Context(&Leaf());
            Relay rtp;
            Initialize(a, true);
            Initialize(b, true);
            if (c.fingerprint.empty()) {
                c.fingerprint = b.user.config.ice->fingerprint;
                c.fingerprint[5] = c.fingerprint[5] == '0' ? '1' : '0';
            }
            rtp.Start(a.Port(), b.Port());
            Connect(a, b, rtp, nullptr, &c.fingerprint);
            ASSERT_TRUE(Await([&] { return a.user.results.size() == 1; }));
            OnLoop([&] {
                EXPECT_EQ(a.user.results[0], std::optional<std::string>("DtlsFailed"));
                ASSERT_EQ(a.Count(MEDIA_CODE_DTLS_FAILED), 1u);
                for (const Recorder::Event& e : a.user.events) {
                    if (e.code != MEDIA_CODE_DTLS_FAILED) continue;
                    EXPECT_EQ(e.kind, MEDIA_EVENT_ERROR);
                    EXPECT_EQ(e.text, "DTLS failed with error code 3");
                    EXPECT_EQ(e.source, "RTP");
                }
                EXPECT_EQ(a.Count(MEDIA_CODE_NO_ENCRYPTION), 0u) << "no fall-back to plain media";
                MediaChannel* channel = static_cast<Media*>(a.media.get())->Channels().at(0);
                channel->RtpSend(Bytes(VOICE, 1).data(), VOICE, 160, 0, false);
            });
            EXPECT_EQ(rtp.MediaFrom(true), 0u);
            EXPECT_TRUE(b.user.packets.empty());
            Close({&a, &b});
        }
    });
}

TEST_F(MediaChannelDtlsTest, WithoutACertificateOnOneSideBothRunPlainAndSaySo) {
    Side a({MEDIA_CODER_G711A}), b({MEDIA_CODER_G711A});
    a.context = Context(&Leaf()); // b has none
    Relay rtp;
    driver->Play([&] {
        Initialize(a, true);
        Initialize(b, true);
        EXPECT_TRUE(b.user.config.ice->fingerprint.empty());
        rtp.Start(a.Port(), b.Port());
        Connect(a, b, rtp, nullptr);
        ASSERT_TRUE(Await([&] { return a.user.results.size() == 1 && b.user.results.size() == 1; }));
        SendVoice(a, 0x11, 160);
        ASSERT_TRUE(Await([&] { return b.user.packets.size() == 1; }));
        OnLoop([&] {
            for (Side* s : {&a, &b}) {
                EXPECT_EQ(s->user.results[0], std::nullopt);
                ASSERT_EQ(s->Count(MEDIA_CODE_NO_ENCRYPTION), 1u);
                EXPECT_EQ(s->user.events[0].kind, MEDIA_EVENT_WARNING);
                EXPECT_EQ(s->user.events[0].text, "No Encryption");
            }
        });
        std::vector<Relay::Datagram> taken = rtp.Taken();
        for (const Relay::Datagram& d : taken) EXPECT_FALSE(is_dtls(d.data)) << "no handshake";
        auto voice = std::find_if(taken.begin(), taken.end(), [](const Relay::Datagram& d) { return is_rtp(d.data); });
        ASSERT_NE(voice, taken.end());
        EXPECT_EQ(voice->data.size(), 12 + VOICE) << "the voice in the clear";
        EXPECT_EQ(Bytes(voice->data.begin() + 12, voice->data.end()), Bytes(VOICE, 0x11));
        Close({&a, &b});
    });
}

TEST(MediaFingerprint, TextsReadAsBytes) {
    struct Case {
        const char* text;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"ABCD01", {0xAB, 0xCD, 0x01}},
        {"sha-256 AB:cd:01", {0xAB, 0xCD, 0x01}},
        {"", {}},
        {"sha-256 ", {}},
        {"AB:", {}},
        {"AB::CD", {}},
        {"ABC", {}},
        {"sha-256 XY", {}},
    };
    for (const Case& c : cases) {
        uint8_t out[4] = {};
        size_t n = media_fingerprint_bytes(c.text, out, sizeof(out));
        EXPECT_EQ(Bytes(out, out + n), c.bytes) << c.text;
    }
    uint8_t small[2];
    EXPECT_EQ(media_fingerprint_bytes("ABCDEF", small, sizeof(small)), 0u) << "longer than the room";
    const uint8_t f[] = {0x0A, 0xFF};
    EXPECT_EQ(media_fingerprint_text(f, 2), "0AFF");
}

} // namespace
