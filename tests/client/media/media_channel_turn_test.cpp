// Two media sessions of ours that may only use relayed candidates (turnOnly), both allocating at
// coturn in a namespace of its own: the relayed candidate in the description, the checks, DTLS and
// voice both ways through the relay, over UDP and over TCP to the server; a wrong password ends in
// "IceFailed" with the server's answer as the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/iomux.h"
#include "client/media/media_session.h"
#include "tests/client/media/turn_site.h"
#include "tests/support/dtls_context.h"
#include "tests/support/loop_driver.h"
#include "tests/support/media_recorder.h"
#include "tests/support/netns.h"

namespace media_channel_turn_test {

using turn_site::CLIENT;
using turn_site::Site;

const std::vector<CodecAssignments> ASSIGNMENTS = {{MEDIA_CODER_G711A, 8}};
constexpr size_t VOICE = 160;

struct Side {
    Side() : user({MEDIA_CODER_G711A}) {}
    Recorder user;
    std::unique_ptr<IMedia> media;
    MediaChannel* Channel() const { return static_cast<Media*>(media.get())->ConnectedChannel(); }
    bool Has(uint32_t code, const std::string& source) const {
        return std::any_of(user.events.begin(), user.events.end(),
                           [&](const Recorder::Event& e) { return e.code == code && e.source == source; });
    }
};

class MediaChannelTurnTest : public ::testing::Test {
protected:
    // A loop and a provider of their own for each site (made after the site's namespace was entered).
    void Start() {
        provider.reset();
        driver.reset();
        mux.reset();
        if (!context) context = dtls_test_context("media-turn");
        mux.reset(IIoMux::Create(0));
        driver = std::make_unique<LoopDriver>(mux.get());
        provider = std::make_unique<MediaProvider>(); // its socket providers keep timers of the loop
    }
    void TearDown() override {
        provider.reset();
        driver.reset();
        mux.reset();
    }
    void OnLoop(std::function<void()> fn) { driver->OnLoop(std::move(fn)); }
    bool Await(std::function<bool()> pred) { return driver->Await(std::move(pred)); }

    // Without a TURN text the side offers its host address.
    void Initialize(Side& side, const std::string& turn, const char* password, bool encrypted = true) {
        OnLoop([&] {
            side.media.reset(provider->CreateMedia(mux.get(), &side.user, nullptr, MEDIA_TYPE_AUDIO));
            MediaInitParameters p;
            p.assignments = &ASSIGNMENTS;
            p.socketContext = encrypted ? context.get() : nullptr;
            p.turn = turn;
            p.turnUsr = StunServerPeer::TURN_USER;
            p.turnPwd = password;
            p.turnOnly = !turn.empty();
            p.stunSlow = true; // coturn's first answer over TCP may take longer than 500 ms here
            p.excludeInterfaces = StunServerPeer::NEAR;
            side.media->Initialize(p);
        });
        ASSERT_TRUE(Await([&] { return side.user.completed == 1; }));
    }

    void Close(std::vector<Side*> sides) {
        OnLoop([&] {
            for (Side* s : sides) s->media->Close();
        });
        // a channel goes only once its TURN side settled (lookups answered, TCP paths gone)
        EXPECT_TRUE(Await(
            [&] { return std::all_of(sides.begin(), sides.end(), [](Side* s) { return s->user.closed == 1; }); }));
        OnLoop([&] {
            for (Side* s : sides) s->media.reset();
        });
    }

    std::unique_ptr<SSLSocketContext> context;
    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<LoopDriver> driver;
    std::unique_ptr<MediaProvider> provider;
};

struct Case {
    const char* name;
    const char* suffix; // of the TURN text
    bool rtcpMux;
    bool bDirect; // b without TURN, on its host address
};

TEST_F(MediaChannelTurnTest, TwoSessionsCarryEncryptedVoiceBothWaysThroughTheRelay) {
    const Case cases[] = {
        {"UDP to the server, RTCP muxed", "", true, false},
        {"UDP to the server, RTCP on its own relayed port", "", false, false},
        {"TCP to the server", "?tcp", true, false},
        {"only a relays, b on its host address", "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Site site({}, c.suffix[0] ? StunServerPeer::TcpReady() : "");
        REQUIRE_SITE(site);
        Start();
        driver->Play([&] {
            Side a, b;
            const std::string text = std::string(StunServerPeer::SERVER) + c.suffix;
            Initialize(a, text, StunServerPeer::TURN_PASSWORD);
            Initialize(b, c.bDirect ? "" : text, StunServerPeer::TURN_PASSWORD);
            auto relays = [&](const Side* s) { return s == &a || !c.bDirect; };
            IceCandidate ofA, ofB;
            for (Side* s : {&a, &b}) {
                // turnOnly: the relayed candidate is the only one, its base our address
                ASSERT_TRUE(s->user.config.ice);
                const std::vector<IceCandidate>& candidates = s->user.config.ice->candidates;
                ASSERT_EQ(candidates.size(), 1u);
                const IceCandidate& k = candidates[0];
                (s == &a ? ofA : ofB) = k;
                if (!relays(s)) {
                    EXPECT_EQ(k.type, ICE_CANDIDATE_HOST);
                    continue;
                }
                EXPECT_EQ(k.type, ICE_CANDIDATE_RELAY);
                EXPECT_EQ(k.address, StunServerPeer::SERVER);
                EXPECT_EQ(k.relatedAddress, CLIENT);
                EXPECT_EQ(k.rtpPort % 2, 0);
                EXPECT_EQ(k.rtcpPort, k.rtpPort + 1);
            }
            OnLoop([&] {
                auto forA = std::make_unique<MediaConfig>(b.user.config);
                auto forB = std::make_unique<MediaConfig>(a.user.config);
                forA->ice->rtcpMux = forB->ice->rtcpMux = c.rtcpMux;
                a.media->Connect(std::move(forA), false, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
                b.media->Connect(std::move(forB), true, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
            });
            ASSERT_TRUE(Await([&] { return a.user.results.size() == 1 && b.user.results.size() == 1; }));
            OnLoop([&] {
                EXPECT_EQ(a.user.results[0], std::nullopt);
                EXPECT_EQ(b.user.results[0], std::nullopt);
                for (Side* s : {&a, &b}) {
                    MediaChannel* channel = s->Channel();
                    ASSERT_NE(channel, nullptr);
                    EXPECT_EQ(channel->Relayed(), relays(s));
                    if (relays(s)) {
                        ASSERT_NE(channel->TurnSide(), nullptr);
                        EXPECT_EQ(channel->TurnSide()->Client(TURN_COMPONENT_RTP).tcp(), c.suffix[0] != 0);
                    }
                    EXPECT_TRUE(channel->Encrypted());
                    const IceCandidate& peer = s == &a ? ofB : ofA;
                    EXPECT_EQ(channel->RemoteAddress(), IPaddr::from_str(peer.address.c_str()));
                    EXPECT_EQ(channel->RemoteRtpPort(), peer.rtpPort);
                }
            });
            // the keys arrive after the outcome on one side: voice until both have taken some
            uint32_t timestamp = 0;
            ASSERT_TRUE(Await([&] {
                timestamp += VOICE;
                Bytes toB(VOICE, 0x11), toA(VOICE, 0x22);
                a.media->RtpSend(toB.data(), toB.size(), timestamp, 0, false);
                b.media->RtpSend(toA.data(), toA.size(), timestamp, 0, false);
                return !a.user.packets.empty() && !b.user.packets.empty();
            }));
            OnLoop([&] {
                EXPECT_EQ(b.user.packets[0].payload, Bytes(VOICE, 0x11));
                EXPECT_EQ(a.user.packets[0].payload, Bytes(VOICE, 0x22));
                // the first packet's source is the peer's candidate: a relayed one as the relay's address
                ASSERT_FALSE(b.user.firsts.empty());
                EXPECT_EQ(b.user.firsts[0], ofA.address + ":" + std::to_string(ofA.rtpPort) + "/8");
                ASSERT_FALSE(a.user.firsts.empty());
                EXPECT_EQ(a.user.firsts[0], ofB.address + ":" + std::to_string(ofB.rtpPort) + "/8");
                for (Side* s : {&a, &b})
                    for (const Recorder::Event& e : s->user.events)
                        ADD_FAILURE() << "event " << std::hex << e.code << " " << e.text << " (" << e.source << ")";
            });
            Close({&a, &b});
        });
    }
}

TEST_F(MediaChannelTurnTest, AWrongPasswordEndsInIceFailedWithTheServersAnswer) {
    Site site;
    REQUIRE_SITE(site);
    Start();
    driver->Play([&] {
        Side a, b;
        Initialize(a, StunServerPeer::SERVER, "wrong");
        Initialize(b, StunServerPeer::SERVER, StunServerPeer::TURN_PASSWORD);
        OnLoop([&] {
            EXPECT_TRUE(a.user.config.ice->candidates.empty());
            EXPECT_TRUE(a.user.events.empty()) << "the failure waits for the connect's outcome";
            a.media->Connect(std::make_unique<MediaConfig>(b.user.config), false, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
        });
        ASSERT_TRUE(Await([&] { return a.user.results.size() == 1; }));
        OnLoop([&] {
            EXPECT_EQ(a.user.results[0], std::optional<std::string>("IceFailed"));
            ASSERT_EQ(a.user.events.size(), 1u);
            EXPECT_EQ(a.user.events[0].code, 0x51401u);
            EXPECT_EQ(a.user.events[0].source, "TURN-RTP");
            EXPECT_FALSE(a.user.events[0].text.empty());
        });
        Close({&a, &b});
    });
}

// ChannelData names a bound channel, and its payload then speaks with the bound peer's address: a
// stranger that sends it to the client's port must not be heard as the peer (plain RTP here, which
// nothing else would refuse).
TEST_F(MediaChannelTurnTest, ChannelDataFromAnyoneButTheServerIsNotThePeers) {
    Site site;
    REQUIRE_SITE(site);
    Start();
    turn_site::RelayPeer stranger; // on the test's side of the server, not the server
    ASSERT_TRUE(stranger.bound);
    driver->Play([&] {
        Side a, b;
        Initialize(a, StunServerPeer::SERVER, StunServerPeer::TURN_PASSWORD, false);
        Initialize(b, "", StunServerPeer::TURN_PASSWORD, false);
        ASSERT_EQ(a.user.config.ice->candidates.size(), 1u);
        const uint16_t portA = a.user.config.ice->candidates[0].relatedRtpPort;
        OnLoop([&] {
            a.media->Connect(std::make_unique<MediaConfig>(b.user.config), false, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
            b.media->Connect(std::make_unique<MediaConfig>(a.user.config), true, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
        });
        ASSERT_TRUE(Await([&] { return a.user.results.size() == 1 && b.user.results.size() == 1; }));
        uint32_t timestamp = 0;
        ASSERT_TRUE(Await([&] {
            Bytes voice(VOICE, 0x22);
            b.media->RtpSend(voice.data(), voice.size(), timestamp += VOICE, 0, false);
            return !a.user.packets.empty();
        }));
        uint32_t ssrcB = 0;
        uint16_t seq = 0;
        OnLoop([&] {
            ASSERT_TRUE(a.Channel() && a.Channel()->Relayed());
            ssrcB = a.Channel()->Receive().remoteSsrc;
            seq = static_cast<uint16_t>(a.Channel()->Receive().highestSeq);
        });
        // RTP of b's stream in ChannelData of each of the first channel numbers
        for (uint16_t channel = 0x4000; channel < 0x4004; channel++) {
            std::string d(4 + 12 + VOICE, '\x77');
            d[0] = static_cast<char>(channel >> 8);
            d[1] = static_cast<char>(channel);
            d[2] = 0;
            d[3] = static_cast<char>(12 + VOICE);
            d[4] = '\x80';
            d[5] = 8;
            seq = static_cast<uint16_t>(seq + 1);
            d[6] = static_cast<char>(seq >> 8);
            d[7] = static_cast<char>(seq);
            for (int k = 0; k < 4; k++) d[12 + k] = static_cast<char>(ssrcB >> (24 - 8 * k));
            stranger.SendTo(IPaddr::from_str(CLIENT), portA, d);
        }
        size_t got = 0;
        OnLoop([&] { got = a.user.packets.size(); });
        ASSERT_TRUE(Await([&] {
            Bytes voice(VOICE, 0x33);
            b.media->RtpSend(voice.data(), voice.size(), timestamp += VOICE, 0, false);
            return std::any_of(a.user.packets.begin() + static_cast<long>(got), a.user.packets.end(),
                               [](const auto& p) { return p.payload == Bytes(VOICE, 0x33); });
        }));
        OnLoop([&] {
            for (const auto& p : a.user.packets) EXPECT_NE(p.payload, Bytes(VOICE, 0x77)) << "the stranger's voice";
        });
        Close({&a, &b});
    });
}

// A session that got no relayed candidate has the next one try the TURN text's second server
// first; that one, without a relay either, sends the one after it back to the first server.
TEST_F(MediaChannelTurnTest, ASessionWithoutRelayHasTheNextTryTheSecondServerFirst) {
    NetNs ns;
    REQUIRE_NETNS(ns);
    ASSERT_TRUE(ns.AddRoutedLink("m0", std::string(CLIENT) + "/24")); // nothing answers beyond it
    Start();
    driver->Play([&] {
        OnLoop([] { TurnServerChoice::preferAlternate = false; });
        for (const char* first : {"203.0.113.77", "203.0.113.78", "203.0.113.77"}) {
            SCOPED_TRACE(first);
            Side a;
            Initialize(a, "203.0.113.77,203.0.113.78", StunServerPeer::TURN_PASSWORD);
            OnLoop([&] {
                std::vector<MediaChannel*> channels = static_cast<Media*>(a.media.get())->Channels();
                ASSERT_EQ(channels.size(), 1u);
                ASSERT_NE(channels[0]->TurnSide(), nullptr);
                EXPECT_EQ(channels[0]->TurnSide()->Server().host, first);
                EXPECT_TRUE(a.user.config.ice->candidates.empty()) << "no relay";
            });
            Close({&a});
        }
        OnLoop([] { TurnServerChoice::preferAlternate = false; });
    });
}

// Closed while its TURN server's name is being looked up, a channel waits for the answer (its
// resolver must not go before) and only then lets the session close.
TEST_F(MediaChannelTurnTest, ACloseWaitsForThePendingLookupOfTheServer) {
    NetNs ns;
    REQUIRE_NETNS(ns);
    // the name server lies beyond a link without hosts: the lookup waits for its time limit
    ASSERT_TRUE(ns.AddRoutedLink("m0", std::string(CLIENT) + "/24", true));
    Start();
    driver->Play([&] {
        Side a;
        bool closing = false;
        OnLoop([&] {
            a.media.reset(provider->CreateMedia(mux.get(), &a.user, nullptr, MEDIA_TYPE_AUDIO));
            MediaInitParameters p;
            p.assignments = &ASSIGNMENTS;
            p.turn = "turn.invalid";
            a.media->Initialize(p);
        });
        ASSERT_TRUE(Await([&] {
            std::vector<MediaChannel*> channels = static_cast<Media*>(a.media.get())->Channels();
            if (channels.empty() || !channels[0]->TurnSide() || !channels[0]->TurnSide()->Resolving()) return false;
            a.media->Close();
            closing = true;
            return true;
        }));
        ASSERT_TRUE(closing);
        ASSERT_TRUE(Await([&] { return a.user.closed == 1; }));
        OnLoop([&] {
            // the lookup's answer came before the end
            EXPECT_TRUE(a.Has(MEDIA_CODE_DNS, "RTP"));
            a.media.reset();
        });
    });
}

} // namespace media_channel_turn_test
