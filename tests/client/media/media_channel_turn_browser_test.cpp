// A browser and a media session of ours that may only use its relayed candidate (turnOnly) at coturn
// in a namespace of its own: the browser's host addresses, or the browser relaying through the same
// server too (iceTransportPolicy "relay"); either side offering. Both select the pair through our
// relay, DTLS keys SRTP through it, and audio goes both ways.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "client/core/iomux.h"
#include "client/media/media_session.h"
#include "tests/client/media/turn_site.h"
#include "tests/support/dtls_context.h"
#include "tests/support/loop_driver.h"
#include "tests/support/media_recorder.h"
#include "tests/support/sdp_media_config.h"
#include "tests/support/test_instance_log.h"
#include "tests/support/trace_keeper.h"
#include "tests/support/webrtc_peer.h"

namespace media_channel_turn_browser_test {

using json = nlohmann::json;
using turn_site::Site;

const std::vector<CodecAssignments> ASSIGNMENTS = {{MEDIA_CODER_G711U, 0}};

struct Case {
    const char* name;
    bool weOffer;
    bool browserRelays;
};

TEST(MediaChannelTurnBrowser, AudioBothWaysThroughOurRelay) {
    if (!WebRtcPeer::Available()) GTEST_SKIP() << "no chromium-headless-shell";
    const Case cases[] = {
        {"we offer, the browser's host addresses", true, false},
        {"the browser offers, its host addresses", false, false},
        {"we offer, the browser relays too", true, true},
        {"the browser offers and relays too", false, true},
    };
    std::unique_ptr<SSLSocketContext> context = dtls_test_context("media-turn-browser");
    // what the session did at the relay, for the account of a case that fails
    TestInstanceLog log("turn-browser", LOG_TURN | LOG_ICE | LOG_DTLS | LOG_MEDIA_CHANNEL);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceKeeper::Start();
        Site site;
        REQUIRE_SITE(site);
        // the browser's sockets take their source from the route: towards the server ours, so that
        // what it sends comes from the address it offers (and our relay permits)
        ASSERT_TRUE(site.ns.Ip(std::string("route replace 203.0.113.0/24 dev st0 src ") + turn_site::CLIENT));
        WebRtcPeer browser(WebRtcPeer::Options{false, {}});
        ASSERT_TRUE(browser.Ready()) << browser.BrowserLog();
        json config = json::object();
        if (c.browserRelays) {
            config["iceServers"] = json::array({{{"urls", std::string("turn:") + StunServerPeer::SERVER + ":3478"},
                                                 {"username", StunServerPeer::TURN_USER},
                                                 {"credential", StunServerPeer::TURN_PASSWORD}}});
            config["iceTransportPolicy"] = "relay";
        }
        ASSERT_TRUE(browser.Do({{"op", "pc"}, {"id", "a"}, {"config", config}})) << browser.LastReply();

        std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
        LoopDriver driver(mux.get());
        MediaProvider provider;
        Recorder user({MEDIA_CODER_G711U});
        std::unique_ptr<IMedia> media;
        driver.Play([&] {
            SessionOnLoop release(driver, user, media);
            driver.OnLoop([&] {
                media.reset(provider.CreateMedia(mux.get(), &user, &log, MEDIA_TYPE_AUDIO));
                MediaInitParameters p;
                p.assignments = &ASSIGNMENTS;
                p.socketContext = context.get();
                p.turn = StunServerPeer::SERVER;
                p.turnUsr = StunServerPeer::TURN_USER;
                p.turnPwd = StunServerPeer::TURN_PASSWORD;
                p.turnOnly = true;
                // the server's first answer may take longer than 500 ms on a loaded machine: the
                // allocation gave up before it came (no relayed candidate)
                p.stunSlow = true;
                p.excludeInterfaces = StunServerPeer::NEAR;
                media->Initialize(p);
            });
            ASSERT_TRUE(driver.Await([&] { return user.completed == 1; }));
            MediaConfig ours = user.config;
            ASSERT_EQ(ours.ice->candidates.size(), 1u);
            ASSERT_EQ(ours.ice->candidates[0].type, ICE_CANDIDATE_RELAY);
            const uint16_t relayed = ours.ice->candidates[0].rtpPort;
            std::string theirs;
            if (c.weOffer) {
                ASSERT_TRUE(browser.Remote("a", "offer", sdp_media::ToSdp(ours, MEDIA_SETUP_ACTPASS)))
                    << browser.LastReply();
                ASSERT_TRUE(browser.Do({{"op", "eval"}, {"code", WebRtcPeer::TONE_ON_FIRST}})) << browser.LastReply();
                theirs = browser.Answer("a");
            } else {
                ASSERT_TRUE(browser.Do(
                    {{"op", "transceiver"}, {"id", "a"}, {"kind", "audio"}, {"direction", "sendrecv"}, {"tone", 440}}))
                    << browser.LastReply();
                theirs = browser.Offer("a");
            }
            ASSERT_FALSE(theirs.empty());
            MediaConfig remote = sdp_media::ToMediaConfig(theirs);
            ASSERT_TRUE(remote.ice && !remote.ice->candidates.empty()) << theirs;
            for (const IceCandidate& k : remote.ice->candidates)
                EXPECT_EQ(k.type == ICE_CANDIDATE_RELAY, c.browserRelays) << k.address;
            driver.OnLoop([&] {
                media->Connect(std::make_unique<MediaConfig>(remote), !c.weOffer, remote.ice->setupRole,
                               c.weOffer ? MEDIA_SETUP_ACTPASS : MEDIA_SETUP_ACTIVE);
            });
            if (!c.weOffer) {
                ASSERT_TRUE(browser.Remote("a", "answer", sdp_media::ToSdp(ours, MEDIA_SETUP_ACTIVE)))
                    << browser.LastReply();
            }
            ASSERT_TRUE(driver.Await([&] { return user.results.size() == 1; }));
            driver.OnLoop([&] {
                EXPECT_EQ(user.results[0], std::nullopt);
                MediaChannel* channel = static_cast<Media*>(media.get())->ConnectedChannel();
                ASSERT_NE(channel, nullptr);
                EXPECT_TRUE(channel->Relayed());
            });
            EXPECT_TRUE(browser.WaitState("a", "connectionstate", "connected"));
            json pair = browser.SelectedPair("a");
            ASSERT_FALSE(pair.is_null());
            EXPECT_EQ(pair["remote"].value("candidateType", ""), "relay");
            EXPECT_EQ(pair["remote"]["address"], StunServerPeer::SERVER);
            EXPECT_EQ(pair["remote"]["port"], relayed);
            EXPECT_EQ(pair["local"].value("candidateType", ""), c.browserRelays ? "relay" : "host");

            // the browser's tone arrives, decrypted
            ASSERT_TRUE(driver.Await([&] { return user.packets.size() >= 10; }));
            // ours reaches the browser: its count rises while we send
            uint32_t timestamp = 0;
            auto received = [&](int64_t atLeast) {
                auto deadline = std::chrono::steady_clock::now() + WebRtcPeer::LIMIT;
                while (std::chrono::steady_clock::now() < deadline) {
                    driver.OnLoop([&] {
                        for (int k = 0; k < 10; k++) {
                            std::vector<uint8_t> silence(160, 0xFF);
                            media->RtpSend(silence.data(), silence.size(), timestamp += 160, 0, false);
                        }
                    });
                    // the browser's stats are the event; each call is a round trip to its page
                    json inbound = WebRtcPeer::ReportOf(browser.Stats("a"), "inbound-rtp");
                    if (!inbound.is_null() && inbound.value("packetsReceived", int64_t{0}) >= atLeast)
                        return inbound.value("packetsReceived", int64_t{0});
                }
                return int64_t{0};
            };
            int64_t first = received(1);
            EXPECT_GT(first, 0);
            EXPECT_GT(received(first + 1), first) << "packetsReceived rises";
            json transport = WebRtcPeer::ReportOf(browser.Stats("a"), "transport");
            ASSERT_FALSE(transport.is_null());
            EXPECT_EQ(transport.value("dtlsState", ""), "connected");
            driver.OnLoop([&] {
                for (const Recorder::Event& e : user.events)
                    ADD_FAILURE() << "event " << std::hex << e.code << " " << e.text << " (" << e.source << ")";
                media->Close();
            });
            EXPECT_TRUE(driver.Await([&] { return user.closed == 1; }));
            driver.OnLoop([&] { media.reset(); });
        });
        TraceKeeper::Stop();
        if (::testing::Test::HasFailure()) {
            TraceKeeper::Print();
            std::fprintf(stderr, "the TURN server's log:\n%s\nthe browser's log:\n%s\n",
                         site.server->LogUpToNow().c_str(), browser.BrowserLog().c_str());
            return;
        }
    }
}

} // namespace media_channel_turn_browser_test
