// A media session of ours against a browser's peer connection with an audio transceiver, in a
// namespace of the test's own: we offering (controlling) and answering (controlled), the browser's
// host candidates as ".local" names and as addresses. Both sides select the same pair (the session
// carries a certificate, so the call goes on into DTLS, which the browser insists on).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "client/core/iomux.h"
#include "client/media/media_session.h"
#include "client/service/ssl.h"
#include "tests/support/dtls_context.h"
#include "tests/support/loop_driver.h"
#include "tests/support/media_recorder.h"
#include "tests/support/netns.h"
#include "tests/support/sdp_media_config.h"
#include "tests/support/tls_test_util.h"
#include "tests/support/webrtc_peer.h"

namespace ice_channel_browser_test {

using json = nlohmann::json;

const char* const ADDRESS = "198.51.100.2";
// Pairs each codec with its static RTP payload type, 8 for A-law and 0 for mu-law. The sessions
// get a pointer to this vector, so it has to outlive them.
const std::vector<CodecAssignments> ASSIGNMENTS = {{MEDIA_CODER_G711A, 8}, {MEDIA_CODER_G711U, 0}};

struct Case {
    const char* name;
    bool weOffer;
    bool mdns;
};

TEST(IceChannelBrowser, OurSessionAndTheBrowserSelectTheSamePair) {
    if (!WebRtcPeer::Available()) GTEST_SKIP() << "no chromium-headless-shell";
    const Case cases[] = {
        {"we offer, mDNS names", true, true},
        {"we offer, addresses", true, false},
        {"we answer, mDNS names", false, true},
        {"we answer, addresses", false, false},
    };
    // Made once, outside the loop: each session gets only a raw pointer to it, so it has to live
    // longer than all four.
    std::unique_ptr<SSLSocketContext> context = dtls_test_context("media-browser");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetNs ns;
        REQUIRE_NETNS(ns);
        ASSERT_TRUE(ns.AddRoutedLink("m0", std::string(ADDRESS) + "/24"));
        WebRtcPeer browser(WebRtcPeer::Options{c.mdns, {}});
        ASSERT_TRUE(browser.Ready()) << browser.BrowserLog();
        ASSERT_TRUE(browser.Do({{"op", "pc"}, {"id", "a"}}));
        // Needed in both roles: it puts the audio section into the browser's offer, and lets its
        // answer send as well as receive.
        ASSERT_TRUE(browser.Do({{"op", "transceiver"}, {"id", "a"}, {"kind", "audio"}, {"direction", "sendrecv"}}));

        std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
        LoopDriver driver(mux.get());
        MediaProvider provider;
        Recorder user({MEDIA_CODER_G711A, MEDIA_CODER_G711U});
        std::unique_ptr<IMedia> media;
        driver.Play([&] {
            // Constructed before the session exists, so it is destroyed on each way out of the
            // script, also when a failed ASSERT returns from the lambda early.
            SessionOnLoop release(driver, user, media);
            driver.OnLoop([&] {
                media.reset(provider.CreateMedia(mux.get(), &user, nullptr, MEDIA_TYPE_AUDIO));
                MediaInitParameters p;
                p.assignments = &ASSIGNMENTS;
                p.socketContext = context.get();
                media->Initialize(p);
            });
            // The session's own description is read only after Initialize has reported completion
            // through user.
            ASSERT_TRUE(driver.Await([&] { return user.completed == 1; }));
            MediaConfig ours = user.config;
            std::string theirs;
            if (c.weOffer) {
                ASSERT_TRUE(browser.Remote("a", "offer", sdp_media::ToSdp(ours, MEDIA_SETUP_ACTPASS)))
                    << browser.LastReply();
                theirs = browser.Answer("a");
            } else {
                theirs = browser.Offer("a");
            }
            ASSERT_FALSE(theirs.empty());
            MediaConfig remote = sdp_media::ToMediaConfig(theirs);
            ASSERT_FALSE(remote.ice->candidates.empty()) << theirs;
            if (c.mdns) {
                // Shows that the browser did hide its address; otherwise this case would only
                // repeat the one with addresses.
                EXPECT_NE(remote.ice->candidates[0].address.find(".local"), std::string::npos) << theirs;
            }
            driver.OnLoop([&] {
                // The session takes a copy of the remote description. Its own setup role, the last
                // argument, has to be the one ToSdp writes for the browser: actpass in our offer,
                // active in our answer.
                media->Connect(std::make_unique<MediaConfig>(remote), !c.weOffer, remote.ice->setupRole,
                               c.weOffer ? MEDIA_SETUP_ACTPASS : MEDIA_SETUP_ACTIVE);
            });
            if (!c.weOffer) {
                // Handed over after Connect, so the session already has the browser's credentials
                // when the first checks arrive.
                ASSERT_TRUE(browser.Remote("a", "answer", sdp_media::ToSdp(ours, MEDIA_SETUP_ACTIVE)))
                    << browser.LastReply();
            }
            ASSERT_TRUE(driver.Await([&] { return user.results.size() == 1; }));
            EXPECT_TRUE(browser.WaitState("a", "iceconnectionstate", "connected"));
            uint16_t ourPort = 0, theirPort = 0;
            bool controlling = false;
            driver.OnLoop([&] {
                EXPECT_EQ(user.results[0], std::nullopt);
                // The channel is read on the loop and its values are copied out. An ASSERT in here
                // leaves only this lambda; ourPort and theirPort then stay 0 and the comparisons
                // below fail.
                MediaChannel* channel = static_cast<Media*>(media.get())->ConnectedChannel();
                ASSERT_NE(channel, nullptr);
                ourPort = channel->RtpPort();
                theirPort = channel->RemoteRtpPort();
                controlling = channel->iceControlling();
            });
            EXPECT_EQ(controlling, c.weOffer);
            json pair = browser.SelectedPair("a");
            ASSERT_FALSE(pair.is_null());
            EXPECT_EQ(pair["remote"]["port"], ourPort);
            EXPECT_EQ(pair["remote"]["address"], ADDRESS);
            EXPECT_EQ(pair["local"]["port"], theirPort);
            // the browser's consent checks (every few seconds) are answered after the conclusion
            if (!c.mdns) {
                uint64_t answered = pair["pair"].value("responsesReceived", uint64_t{0});
                auto deadline = std::chrono::steady_clock::now() + WebRtcPeer::LIMIT;
                uint64_t now = answered;
                // Waits for the browser's count of responses to grow: with 5 at the start, 5 keeps
                // the loop going and 6 ends it.
                while (now <= answered && std::chrono::steady_clock::now() < deadline) {
                    // the browser's stats are the event here; each call is a round trip to its page
                    json again = browser.SelectedPair("a");
                    // A missing pair leaves the last count as it is, so a failed reading is not
                    // taken for growth.
                    if (!again.is_null()) now = again["pair"].value("responsesReceived", uint64_t{0});
                }
                EXPECT_GT(now, answered) << "no consent check answered";
                // Has to come before the next line, since LastReply holds the reply of the latest
                // call.
                EXPECT_TRUE(browser.Do({{"op", "state"}, {"id", "a"}}));
                EXPECT_EQ(browser.LastReply().value("ice", ""), "connected");
            }
            // Close only begins the end; the session is destroyed on the loop once user has been
            // told that it closed.
            driver.OnLoop([&] { media->Close(); });
            EXPECT_TRUE(driver.Await([&] { return user.closed == 1; }));
            driver.OnLoop([&] { media.reset(); });
        });
    }
}

} // namespace ice_channel_browser_test
