// The ICE agent of our channels between two of our media sessions on the test link (a namespace of
// the test's own): both roles, a lite peer, role conflicts resolved either way, no remote
// candidates (on the test clock), and peer-reflexive checks against a raw peer of the test that
// sends real checks: at most four per connect.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "client/core/hmac.h"
#include "client/core/iomux.h"
#include "client/media/ice_stun.h"
#include "client/media/media_session.h"
#include "tests/support/loop_driver.h"
#include "tests/support/media_netns.h"
#include "tests/support/media_recorder.h"
#include "tests/support/test_clock.h"

namespace {

const std::vector<CodecAssignments> ASSIGNMENTS = {{MEDIA_CODER_G711A, 8}};

class IceAgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_MEDIA_NETNS(ns);
        mux.reset(IIoMux::Create(0));
        driver = std::make_unique<LoopDriver>(mux.get());
    }
    void TearDown() override {
        driver.reset();
        mux.reset();
    }
    void OnLoop(std::function<void()> fn) { driver->OnLoop(std::move(fn)); }
    bool Await(std::function<bool()> pred) { return driver->Await(std::move(pred)); }

    std::unique_ptr<IMedia> Session(Recorder* user, bool rtcpMux = true) {
        std::unique_ptr<IMedia> media;
        OnLoop([&] {
            media.reset(provider.CreateMedia(mux.get(), user, nullptr, MEDIA_TYPE_AUDIO));
            MediaInitParameters p;
            p.assignments = &ASSIGNMENTS;
            p.rtcpMux = rtcpMux;
            media->Initialize(p);
        });
        EXPECT_TRUE(Await([&] { return user->completed == 1; }));
        return media;
    }
    static MediaChannel* Channel(const std::unique_ptr<IMedia>& m) {
        auto channels = static_cast<Media*>(m.get())->Channels();
        return channels.empty() ? nullptr : channels.front();
    }
    void Close(std::unique_ptr<IMedia>& m, Recorder& user) {
        OnLoop([&] { m->Close(); });
        EXPECT_TRUE(Await([&] { return user.closed == 1; }));
        OnLoop([&] { m.reset(); });
    }

    MediaNetNs ns;
    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<LoopDriver> driver;
    MediaProvider provider;
};

// How each side is told to connect, and what each must end as.
struct RoleCase {
    const char* name;
    bool aControlled, bControlled; // as the signaling hands it to Connect
    bool bLite;                    // b's description says lite
    bool rtcpMux;
};

TEST_F(IceAgentTest, TwoOfOurSessionsConnectOnTheSamePairWhateverTheRolesTheyAreTold) {
    const RoleCase cases[] = {
        {"a controlling, b controlled", false, true, false, true},
        {"a controlling, b controlled, RTCP on its own port", false, true, false, false},
        {"a controlled, b controlling", true, false, false, true},
        {"both controlling: a conflict, one side switches", false, false, false, true},
        {"both controlled: a conflict, one side switches", true, true, false, true},
        // b still checks as a full agent would; a takes b's word for it being lite
        {"a told controlled, but b is lite", true, true, true, true},
    };
    driver->Play([&] {
        for (const RoleCase& c : cases) {
            SCOPED_TRACE(c.name);
            Recorder alice({MEDIA_CODER_G711A}), bob({MEDIA_CODER_G711A});
            std::unique_ptr<IMedia> a = Session(&alice, c.rtcpMux), b = Session(&bob, c.rtcpMux);
            OnLoop([&] {
                auto toBob = std::make_unique<MediaConfig>(bob.config);
                toBob->ice->lite = c.bLite;
                a->Connect(std::move(toBob), c.aControlled, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
                b->Connect(std::make_unique<MediaConfig>(alice.config), c.bControlled, MEDIA_SETUP_NONE,
                           MEDIA_SETUP_NONE);
            });
            ASSERT_TRUE(Await([&] { return alice.results.size() == 1 && bob.results.size() == 1; }));
            OnLoop([&] {
                EXPECT_EQ(alice.results[0], std::nullopt);
                MediaChannel* ca = Channel(a);
                MediaChannel* cb = Channel(b);
                EXPECT_EQ(ca->RemoteRtpPort(), cb->RtpPort());
                if (c.bLite) {
                    EXPECT_TRUE(ca->iceControlling()) << "a lite peer makes us controlling";
                }
                EXPECT_EQ(bob.results[0], std::nullopt);
                EXPECT_EQ(cb->RemoteRtpPort(), ca->RtpPort());
                EXPECT_NE(ca->iceControlling(), cb->iceControlling());
                bool conflict = c.aControlled == c.bControlled;
                if (!conflict) {
                    EXPECT_EQ(ca->iceControlling(), !c.aControlled);
                }
            });
            Close(a, alice);
            Close(b, bob);
        }
    });
}

TEST_F(IceAgentTest, WithoutRemoteCandidatesControllingFailsAtOnceAndControlledAfterItsWait) {
    driver->Play([&] {
        for (bool controlled : {false, true}) {
            SCOPED_TRACE(controlled ? "controlled" : "controlling");
            Recorder alice({MEDIA_CODER_G711A}), bob({MEDIA_CODER_G711A});
            std::unique_ptr<IMedia> a = Session(&alice), b = Session(&bob);
            std::unique_ptr<TestClock> clock;
            OnLoop([&] {
                clock = std::make_unique<TestClock>(mux.get(), 1000, 100, 5000);
                auto empty = std::make_unique<MediaConfig>(bob.config);
                empty->ice->candidates.clear();
                a->Connect(std::move(empty), controlled, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
            });
            ASSERT_TRUE(Await([&] { return alice.results.size() == 1; }));
            OnLoop([&] {
                EXPECT_EQ(alice.results[0], std::optional<std::string>("IceFailed"));
                std::vector<unsigned> waits = clock->DelaysWithin(10, 4000);
                if (controlled)
                    EXPECT_EQ(waits, (std::vector<unsigned>{20, 2000}));
                else
                    EXPECT_TRUE(waits.empty()) << waits.size();
                clock.reset();
            });
            Close(a, alice);
            Close(b, bob);
        }
    });
}

// A UDP socket of the test on the test link that sends checks as a peer would.
class CheckingPeer {
public:
    CheckingPeer() {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, MediaNetNs::ADDRESS, &a.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    ~CheckingPeer() { ::close(fd); }
    CheckingPeer(const CheckingPeer&) = delete;
    CheckingPeer& operator=(const CheckingPeer&) = delete;

    uint16_t Port() const {
        sockaddr_in a{};
        socklen_t size = sizeof(a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
        return ntohs(a.sin_port);
    }
    // A controlling peer's check (no nomination) with our credentials.
    void Check(uint16_t to, const MediaIceConfig& target, bool useCandidate = false) {
        uint8_t id[STUN_TRANSACTION_ID_SIZE];
        IceStun::newTransactionId(id);
        Send(to, IceStun::writeCheckRequest(id, "peer", target.userFragment.c_str(), target.password.c_str(),
                                            0x6E0000FF, true, 1, useCandidate, false));
    }
    // A check as an older peer sends it, its version (attribute 0x8070) 2 after the role, written
    // here from RFC 5389: USERNAME, ICE-CONTROLLING, the version, MESSAGE-INTEGRITY, FINGERPRINT.
    void VersionCheck(uint16_t to, const MediaIceConfig& target) {
        StunMessage m(20);
        auto put16 = [&](size_t at, uint16_t v) {
            m[at] = static_cast<uint8_t>(v >> 8);
            m[at + 1] = static_cast<uint8_t>(v);
        };
        auto attribute = [&](uint16_t type, const std::vector<uint8_t>& value) {
            size_t at = m.size();
            m.resize(at + 4 + ((value.size() + 3) & ~size_t{3}));
            put16(at, type);
            put16(at + 2, static_cast<uint16_t>(value.size()));
            std::copy(value.begin(), value.end(), m.begin() + static_cast<long>(at + 4));
        };
        put16(0, STUN_BINDING_REQUEST);
        m[4] = 0x21, m[5] = 0x12, m[6] = 0xA4, m[7] = 0x42;
        for (size_t i = 8; i < 20; i++) m[i] = static_cast<uint8_t>(i);
        std::string user = target.userFragment + ":peer";
        attribute(STUN_ATTR_USERNAME, std::vector<uint8_t>(user.begin(), user.end()));
        attribute(STUN_ATTR_ICE_CONTROLLING, {0, 0, 0, 0, 0, 0, 0, 1});
        attribute(STUN_ATTR_VERSION, {0, 0, 0, 2});
        put16(2, static_cast<uint16_t>(m.size() - 20 + 24));
        uint8_t mac[20];
        hmac h;
        h.init(HASH_SHA1, target.password.data(), target.password.size());
        h.update(m.data(), m.size());
        h.final(mac);
        attribute(STUN_ATTR_MESSAGE_INTEGRITY, std::vector<uint8_t>(mac, mac + 20));
        put16(2, static_cast<uint16_t>(m.size() - 20 + 8));
        uint32_t crc = crc32(0, m.data(), m.size()) ^ 0x5354554E;
        attribute(STUN_ATTR_FINGERPRINT, {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                                          static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)});
        Send(to, m);
    }
    // A check without nomination to which an on-path sender appended USE-CANDIDATE past the
    // integrity, with a FINGERPRINT of its own (which needs no key).
    void AppendedNomination(uint16_t to, const MediaIceConfig& target) {
        uint8_t id[STUN_TRANSACTION_ID_SIZE];
        IceStun::newTransactionId(id);
        StunMessage m = IceStun::writeCheckRequest(id, "peer", target.userFragment.c_str(), target.password.c_str(),
                                                   0x6E0000FF, true, 1, false, false);
        m.resize(m.size() - 8); // its FINGERPRINT
        m.insert(m.end(), {0x00, 0x25, 0x00, 0x00});
        size_t length = m.size() - 20 + 8;
        m[2] = static_cast<uint8_t>(length >> 8);
        m[3] = static_cast<uint8_t>(length);
        uint32_t crc = crc32(0, m.data(), m.size()) ^ 0x5354554E;
        m.insert(m.end(), {0x80, 0x28, 0x00, 0x04, static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                           static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)});
        Send(to, m);
    }
    void Send(uint16_t to, const StunMessage& m) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, MediaNetNs::ADDRESS, &a.sin_addr);
        a.sin_port = htons(to);
        ::sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    // The type of the next datagram (0x0001 request, 0x0101 response), 0 when none came in time.
    uint16_t Next() { return Read().size() >= 20 ? static_cast<uint16_t>(last[0] << 8 | last[1]) : 0; }
    // The next datagram, empty when none came in time.
    const StunMessage& Read() {
        last.clear();
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kolt_test::kWaitLimitMs) != 1) return last;
        uint8_t buffer[2048];
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n > 0) last.assign(buffer, buffer + n);
        return last;
    }
    StunMessage last;
    int fd;
};

TEST_F(IceAgentTest, ChecksFromUnknownSourcesMakeAtMostFourPeerReflexiveChecks) {
    driver->Play([&] {
        Recorder alice({MEDIA_CODER_G711A});
        std::unique_ptr<IMedia> a = Session(&alice);
        uint16_t port = 0;
        OnLoop([&] {
            port = Channel(a)->RtpPort();
            // controlled, and no candidate of the peer known: every check comes from an unknown source
            auto remote = std::make_unique<MediaConfig>(alice.config);
            remote->ice->userFragment = "peer";
            remote->ice->password = "peer-password";
            remote->ice->candidates.clear();
            a->Connect(std::move(remote), true, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
        });
        std::vector<std::unique_ptr<CheckingPeer>> peers;
        for (int i = 0; i < 5; i++) peers.push_back(std::make_unique<CheckingPeer>());
        for (int i = 0; i < 4; i++) {
            SCOPED_TRACE(i);
            peers[i]->Check(port, alice.config.ice.value());
            EXPECT_EQ(peers[i]->Next(), STUN_BINDING_RESPONSE);
            EXPECT_EQ(peers[i]->Next(), STUN_BINDING_REQUEST) << "a peer-reflexive check towards the source";
        }
        // the fifth source is answered, but no check goes to it: its second answer follows its first
        peers[4]->Check(port, alice.config.ice.value());
        EXPECT_EQ(peers[4]->Next(), STUN_BINDING_RESPONSE);
        peers[4]->Check(port, alice.config.ice.value());
        EXPECT_EQ(peers[4]->Next(), STUN_BINDING_RESPONSE);
        Close(a, alice);
    });
}

} // namespace

namespace {

// A description of the raw peer: one host candidate, RTCP multiplexed.
std::unique_ptr<MediaConfig> PeerDescription(const MediaConfig& base, uint16_t port) {
    auto remote = std::make_unique<MediaConfig>(base);
    remote->ice->userFragment = "peer";
    remote->ice->password = "peer-password";
    remote->ice->rtcpMux = true;
    IceCandidate c;
    c.address = MediaNetNs::ADDRESS;
    c.rtpPort = port;
    c.rtpPriority = 0x7E0000FF;
    remote->ice->candidates = {c};
    return remote;
}

// Connects the session to the checking peer (controlled: its first check goes out 20 ms after the
// connect); the session's RTP port.
uint16_t ConnectTo(std::unique_ptr<IMedia>& a, const Recorder& alice, const CheckingPeer& peer, bool controlled,
                   LoopDriver& driver) {
    uint16_t port = 0;
    driver.OnLoop([&] {
        port = static_cast<Media*>(a.get())->Channels().front()->RtpPort();
        a->Connect(PeerDescription(alice.config, peer.Port()), controlled, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
    });
    return port;
}

TEST_F(IceAgentTest, AVersionAttributeRebuildsTheChecksInTheOlderForm) {
    driver->Play([&] {
        Recorder alice({MEDIA_CODER_G711A});
        std::unique_ptr<IMedia> a = Session(&alice);
        CheckingPeer peer;
        const uint16_t port = ConnectTo(a, alice, peer, false, *driver);
        IceStunRequest r;
        const StunMessage* m = &peer.Read();
        ASSERT_EQ(IceStun::readRequest(m->data(), m->size(), "peer", alice.config.ice->userFragment.c_str(),
                                       "peer-password", false, &r),
                  0u)
            << "the standard form first";
        peer.VersionCheck(port, alice.config.ice.value());
        // no answer to it; the checks start again in the form only a lenient reader takes
        for (;;) {
            m = &peer.Read();
            ASSERT_GE(m->size(), 20u);
            ASSERT_EQ((*m)[0] << 8 | (*m)[1], STUN_BINDING_REQUEST) << "the version check is not answered";
            const char* us = alice.config.ice->userFragment.c_str();
            if (IceStun::readRequest(m->data(), m->size(), "peer", us, "peer-password", false, &r) == 0) continue;
            EXPECT_EQ(IceStun::readRequest(m->data(), m->size(), "peer", us, "peer-password", true, &r), 0u);
            break;
        }
        OnLoop([&] { EXPECT_TRUE(Channel(a)->iceMicrosoft()); });
        Close(a, alice);
    });
}

TEST_F(IceAgentTest, AnEarlyNominationIsNotAnsweredButStartsThePairsCheckAtOnce) {
    driver->Play([&] {
        Recorder alice({MEDIA_CODER_G711A});
        std::unique_ptr<IMedia> a = Session(&alice);
        CheckingPeer peer;
        const uint16_t port = ConnectTo(a, alice, peer, true, *driver);
        ASSERT_EQ(peer.Next(), STUN_BINDING_REQUEST);
        // nominated before the pair is valid: the nomination gets no answer, the pair's request
        // goes out again at once
        peer.Check(port, alice.config.ice.value(), true);
        StunMessage m = peer.Read();
        ASSERT_GE(m.size(), 20u);
        ASSERT_EQ(m[0] << 8 | m[1], STUN_BINDING_REQUEST) << "no answer to the early nomination";
        // answered, the pair is valid; a nomination now is answered and the channel connects
        IceStunRequest r;
        ASSERT_EQ(IceStun::readRequest(m.data(), m.size(), "peer", alice.config.ice->userFragment.c_str(),
                                       "peer-password", false, &r),
                  0u);
        IPaddr ours = IPaddr::from_str(MediaNetNs::ADDRESS);
        peer.Send(port, IceStun::writeSuccessResponse(r.transactionId, "peer-password", ours, port, false));
        OnLoop([&] { EXPECT_TRUE(alice.results.empty()); });
        peer.Check(port, alice.config.ice.value(), true);
        while (peer.Next() == STUN_BINDING_REQUEST) {
        }
        EXPECT_EQ(peer.last.size() >= 20 ? peer.last[0] << 8 | peer.last[1] : 0, STUN_BINDING_RESPONSE);
        ASSERT_TRUE(Await([&] { return alice.results.size() == 1; }));
        OnLoop([&] { EXPECT_EQ(alice.results[0], std::nullopt); });
        Close(a, alice);
    });
}

// USE-CANDIDATE past MESSAGE-INTEGRITY is no nomination: the check is answered as an ordinary one
// and the pair waits for a real nomination.
TEST_F(IceAgentTest, AUseCandidateAppendedPastTheIntegrityNominatesNothing) {
    driver->Play([&] {
        Recorder alice({MEDIA_CODER_G711A});
        std::unique_ptr<IMedia> a = Session(&alice);
        CheckingPeer peer;
        const uint16_t port = ConnectTo(a, alice, peer, true, *driver);
        // our check answered: the pair is valid
        StunMessage m = peer.Read();
        ASSERT_GE(m.size(), 20u);
        ASSERT_EQ(m[0] << 8 | m[1], STUN_BINDING_REQUEST);
        IceStunRequest r;
        ASSERT_EQ(IceStun::readRequest(m.data(), m.size(), "peer", alice.config.ice->userFragment.c_str(),
                                       "peer-password", false, &r),
                  0u);
        peer.Send(port, IceStun::writeSuccessResponse(r.transactionId, "peer-password",
                                                      IPaddr::from_str(MediaNetNs::ADDRESS), port, false));
        peer.AppendedNomination(port, alice.config.ice.value());
        while (peer.Next() == STUN_BINDING_REQUEST) {
        }
        EXPECT_EQ(peer.last.size() >= 20 ? peer.last[0] << 8 | peer.last[1] : 0, STUN_BINDING_RESPONSE)
            << "answered as an ordinary check";
        // a nomination would have concluded the checks, its result posted by now
        OnLoop([] {});
        OnLoop([&] { EXPECT_TRUE(alice.results.empty()) << "the appended USE-CANDIDATE nominated the pair"; });
        peer.Check(port, alice.config.ice.value(), true);
        ASSERT_TRUE(Await([&] { return alice.results.size() == 1; }));
        OnLoop([&] { EXPECT_EQ(alice.results[0], std::nullopt); });
        Close(a, alice);
    });
}

} // namespace
