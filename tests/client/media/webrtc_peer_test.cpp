// The browser peer of the media tests: two RTCPeerConnections of its page, their descriptions
// traded through the test, connect in a namespace of their own whose one address has a default
// route, with host candidates as ".local" names and as addresses.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/netns.h"
#include "tests/support/webrtc_peer.h"

namespace {

using json = nlohmann::json;

// Both rounds build their own namespace and browser, so nothing gathered with mDNS names can leak
// into the round with plain addresses. Within a round the order matters: both connections exist
// first, then the channel, then the offer goes from a to b and the answer from b to a, and only
// after that are states, message and candidate pair checked.
TEST(WebRtcPeer, TwoPeerConnectionsOfThePageConnect) {
    if (!WebRtcPeer::Available()) GTEST_SKIP() << "no chromium-headless-shell";
    for (bool mdns : {true, false}) {
        SCOPED_TRACE(mdns ? "mDNS" : "addresses");
        NetNs ns;
        REQUIRE_NETNS(ns);
        ASSERT_TRUE(ns.AddRoutedLink("m0", "198.51.100.2/24"));
        WebRtcPeer browser(WebRtcPeer::Options{mdns, {}});
        ASSERT_TRUE(browser.Ready()) << browser.BrowserLog();
        ASSERT_TRUE(browser.Do({{"op", "pc"}, {"id", "a"}}));
        ASSERT_TRUE(browser.Do({{"op", "pc"}, {"id", "b"}}));
        // The channel has to exist before the offer is made: with no channel or transceiver the
        // description would have no media section, and so no candidates to connect with.
        ASSERT_TRUE(browser.Do({{"op", "datachannel"}, {"id", "a"}, {"label", "x"}}));

        std::string offer = browser.Offer("a");
        ASSERT_NE(offer.find("a=candidate:"), std::string::npos) << browser.LastReply();
        // A candidate line holds the address between two spaces, followed by the port, so the
        // spaces in both searches tie the match to that field. With mdns true the name must be
        // found and the address must not; with false it is the other way round.
        EXPECT_EQ(offer.find(".local ") != std::string::npos, mdns) << offer;
        EXPECT_EQ(offer.find(" 198.51.100.2 ") != std::string::npos, !mdns) << offer;
        ASSERT_TRUE(browser.Remote("b", "offer", offer)) << browser.LastReply();
        std::string answer = browser.Answer("b");
        ASSERT_FALSE(answer.empty()) << browser.LastReply();
        ASSERT_TRUE(browser.Remote("a", "answer", answer)) << browser.LastReply();

        for (const char* id : {"a", "b"}) {
            EXPECT_TRUE(browser.WaitState(id, "iceconnectionstate", "connected")) << id;
            // An open channel needs the DTLS and SCTP handshakes on top of ICE, so this wait
            // proves more than the one before it.
            EXPECT_TRUE(browser.WaitState(id, "channel", "open")) << id;
        }
        ASSERT_TRUE(browser.Do({{"op", "send"}, {"id", "a"}, {"label", "x"}, {"data", "over the pair"}}));
        json message = browser.WaitEvent("message");
        ASSERT_FALSE(message.is_null());
        // Only a created the channel; b learns of it from its peer, so the event must carry the
        // receiver's id.
        EXPECT_EQ(message["id"], "b");
        EXPECT_EQ(message["data"], "over the pair");

        // both ends report the same pair, on the namespace's address unless the browser hides it
        json a = browser.SelectedPair("a"), b = browser.SelectedPair("b");
        // Indexing a null json value yields null again, so without these two checks the port
        // comparisons below could pass as null against null.
        ASSERT_FALSE(a.is_null());
        ASSERT_FALSE(b.is_null());
        EXPECT_EQ(a["local"]["address"], mdns ? "" : "198.51.100.2") << a.dump();
        // Both ends share one address, so the ports tell them apart: what a calls local must be
        // what b calls remote, and the reverse.
        EXPECT_EQ(a["local"]["port"], b["remote"]["port"]);
        EXPECT_EQ(a["remote"]["port"], b["local"]["port"]);
        EXPECT_EQ(a["local"]["protocol"], "udp");
    }
}

// The same with descriptions that carry no candidate: each is handed over on its own.
TEST(WebRtcPeer, TrickledCandidatesConnect) {
    if (!WebRtcPeer::Available()) GTEST_SKIP() << "no chromium-headless-shell";
    NetNs ns;
    REQUIRE_NETNS(ns);
    ASSERT_TRUE(ns.AddRoutedLink("m0", "198.51.100.2/24"));
    WebRtcPeer browser(WebRtcPeer::Options{false, {}});
    ASSERT_TRUE(browser.Ready()) << browser.BrowserLog();
    ASSERT_TRUE(browser.Do({{"op", "pc"}, {"id", "a"}}));
    ASSERT_TRUE(browser.Do({{"op", "pc"}, {"id", "b"}}));
    ASSERT_TRUE(browser.Do({{"op", "datachannel"}, {"id", "a"}, {"label", "x"}}));
    ASSERT_TRUE(browser.Do({{"op", "offer"}, {"id", "a"}}));
    // The description is taken from the reply at once, before a later command puts another reply
    // in its place.
    std::string offer = browser.LastReply()["sdp"];
    EXPECT_EQ(offer.find("a=candidate:"), std::string::npos) << offer;
    ASSERT_TRUE(browser.Remote("b", "offer", offer)) << browser.LastReply();
    ASSERT_TRUE(browser.Do({{"op", "answer"}, {"id", "b"}}));
    ASSERT_TRUE(browser.Remote("a", "answer", browser.LastReply()["sdp"])) << browser.LastReply();
    // Candidates are handed over only now because a connection refuses them until its remote
    // description is set. Neither description listed any, so a count of zero in either direction
    // means that side had nothing to offer.
    EXPECT_GT(browser.RelayCandidates("a", "b"), 0);
    EXPECT_GT(browser.RelayCandidates("b", "a"), 0);
    for (const char* id : {"a", "b"}) {
        EXPECT_TRUE(browser.WaitState(id, "iceconnectionstate", "connected")) << id;
        EXPECT_TRUE(browser.WaitState(id, "channel", "open")) << id;
    }
    EXPECT_EQ(browser.Call({{"op", "state"}, {"id", "b"}})["gathering"], "complete");
}

// Audio for the media tests: a tone from one peer connection arrives as RTP at the other.
TEST(WebRtcPeer, AToneTravelsBetweenPeerConnections) {
    if (!WebRtcPeer::Available()) GTEST_SKIP() << "no chromium-headless-shell";
    NetNs ns;
    REQUIRE_NETNS(ns);
    ASSERT_TRUE(ns.AddRoutedLink("m0", "198.51.100.2/24"));
    WebRtcPeer browser(WebRtcPeer::Options{false, {}});
    ASSERT_TRUE(browser.Ready()) << browser.BrowserLog();
    ASSERT_TRUE(browser.Do({{"op", "pc"}, {"id", "a"}}));
    ASSERT_TRUE(browser.Do({{"op", "pc"}, {"id", "b"}}));
    // Adding the sending transceiver before the offer is what puts the audio section, marked
    // sendonly, into it.
    ASSERT_TRUE(
        browser.Do({{"op", "transceiver"}, {"id", "a"}, {"kind", "audio"}, {"direction", "sendonly"}, {"tone", 440}}))
        << browser.LastReply();
    std::string offer = browser.Offer("a");
    EXPECT_NE(offer.find("m=audio "), std::string::npos) << offer;
    EXPECT_NE(offer.find("a=sendonly"), std::string::npos) << offer;
    ASSERT_TRUE(browser.Remote("b", "offer", offer)) << browser.LastReply();
    std::string answer = browser.Answer("b");
    ASSERT_TRUE(browser.Remote("a", "answer", answer)) << browser.LastReply();
    // Applying the offer at b raises the track event, so it may have happened well before this
    // wait starts.
    json track = browser.WaitEvent("track");
    ASSERT_FALSE(track.is_null());
    EXPECT_EQ(track["id"], "b");
    EXPECT_EQ(track["kind"], "audio");
    // This must hold before polling starts, since the script below has no limit of its own and its
    // promise stays pending while fewer than 10 packets have arrived.
    ASSERT_TRUE(browser.WaitState("b", "iceconnectionstate", "connected"));

    // packets arrive: awaited through the page, which polls its own statistics
    json arrived =
        browser.Call({{"op", "eval"},
                      {"code", "new Promise(resolve => { const poll = async () => {"
                               " let n = 0; (await pcs.b.getStats()).forEach(r => {"
                               " if (r.type === 'inbound-rtp' && r.kind === 'audio') n = r.packetsReceived; });"
                               " if (n >= 10) resolve(n); else setTimeout(poll, 50); }; poll(); })"}});
    // The script restarts n at 0 on each pass, so a missing audio entry counts as no packets: 4
    // received means another look after 50 ms, 12 resolves with 12. A reply without "ok" counts as
    // failure, which stops the test before "value" is read as an int.
    ASSERT_TRUE(arrived.value("ok", false)) << arrived;
    EXPECT_GE(arrived["value"].get<int>(), 10);
}

} // namespace
