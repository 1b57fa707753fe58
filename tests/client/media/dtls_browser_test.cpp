// A browser and a media session of ours carry SRTP both ways, keyed by DTLS between the browser and
// our channel once the two ICE agents have chosen their pair. The browser reports the DTLS connection
// and the SRTP profile.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "client/core/iomux.h"
#include "client/media/media_session.h"
#include "client/service/ssl.h"
#include "tests/support/dtls_context.h"
#include "tests/support/loop_driver.h"
#include "tests/support/media_netns.h"
#include "tests/support/media_recorder.h"
#include "tests/support/sdp_media_config.h"
#include "tests/support/tls_test_util.h"
#include "tests/support/webrtc_peer.h"

namespace dtls_browser_test {

using json = nlohmann::json;

// PCMU under payload type 0, the number our_sdp offers and the remote codec carries too. The
// sessions are given a pointer to this vector, and at namespace scope it outlives each of them.
const std::vector<CodecAssignments> ASSIGNMENTS = {{MEDIA_CODER_G711U, 0}};

// What the test reads of the browser's description.
struct Theirs {
    std::string usr, pwd, fingerprint, mid, setup;
};

// The cast is unchecked: it holds only for an IMedia that really is a Media, as the one from
// CreateMedia here is taken to be.
uint16_t Port(const std::unique_ptr<IMedia>& media) {
    return static_cast<Media*>(media.get())->Port();
}

// The first line with a prefix wins, since a field that is already filled is left alone. The
// fingerprint keeps its algorithm name in front, and a line that is absent leaves its field empty.
Theirs read_sdp(const std::string& sdp) {
    Theirs o;
    std::istringstream lines(sdp);
    for (std::string line; std::getline(lines, line);) {
        // SDP lines end in CRLF and getline removes only the LF. With the CR left on, setup would
        // read "active\r" and the comparison that picks the remote role would fail.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto take = [&](const char* prefix, std::string* into) {
            if (line.rfind(prefix, 0) == 0 && into->empty()) *into = line.substr(std::strlen(prefix));
        };
        take("a=ice-ufrag:", &o.usr);
        take("a=ice-pwd:", &o.pwd);
        take("a=fingerprint:", &o.fingerprint);
        take("a=mid:", &o.mid);
        take("a=setup:", &o.setup);
    }
    return o;
}

// Our description: PCMU, rtcp-mux, the DTLS role, the channel's address as our one candidate; the
// fingerprint in the form browsers read.
std::string our_sdp(const MediaConfig& local, const std::string& mid, uint16_t port, const std::string& setup) {
    std::string fingerprint = "sha-256 ";
    const std::string& hex = local.ice->fingerprint;
    // Two hex digits make one byte and a colon goes before each pair but the first, so "ab12cd"
    // becomes "sha-256 ab:12:cd".
    for (size_t i = 0; i + 1 < hex.size(); i += 2) fingerprint += (i ? ":" : "") + hex.substr(i, 2);
    std::string address = MediaNetNs::ADDRESS, p = std::to_string(port);
    // The same port stands in the m= line and in the candidate. With rtcp-mux and a single bundled
    // section this one address carries ICE, DTLS, RTP and RTCP.
    return "v=0\r\no=- 1 1 IN IP4 " + address + "\r\ns=-\r\nt=0 0\r\na=group:BUNDLE " + mid + "\r\nm=audio " + p +
           " UDP/TLS/RTP/SAVPF 0\r\nc=IN IP4 " + address + "\r\na=mid:" + mid +
           "\r\na=ice-ufrag:" + local.ice->userFragment + "\r\na=ice-pwd:" + local.ice->password +
           "\r\na=fingerprint:" + fingerprint + "\r\na=setup:" + setup +
           "\r\na=rtcp-mux\r\na=sendrecv\r\na=rtpmap:0 PCMU/8000\r\na=ssrc:1234 cname:ours\r\n" +
           "a=candidate:1 1 udp 2130706431 " + address + " " + p + " typ host\r\na=end-of-candidates\r\n";
}

TEST(DtlsBrowserTest, TheBrowserAndWeCarrySrtpBothWaysEitherSideOffering) {
    if (!WebRtcPeer::Available()) GTEST_SKIP() << "no chromium-headless-shell";
    MediaNetNs ns;
    REQUIRE_MEDIA_NETNS(ns);
    // Declared outside the loop over both directions, because each session is handed only a raw
    // pointer to it.
    std::unique_ptr<SSLSocketContext> context = dtls_test_context("media-browser");

    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    LoopDriver driver(mux.get());
    MediaProvider provider;
    driver.Play([&] {
        for (bool weOffer : {false, true}) {
            SCOPED_TRACE(weOffer ? "we offer" : "the browser offers");
            WebRtcPeer browser(WebRtcPeer::Options{false, {}});
            ASSERT_TRUE(browser.Ready()) << browser.BrowserLog();
            ASSERT_TRUE(browser.Do({{"op", "pc"}, {"id", "a"}}));
            Recorder user({MEDIA_CODER_G711U});
            std::unique_ptr<IMedia> media;
            // Declared after user and media, so it is destroyed before them, also when a failing
            // ASSERT leaves the lambda early.
            SessionOnLoop release(driver, user, media);
            driver.OnLoop([&] {
                media.reset(provider.CreateMedia(mux.get(), &user, nullptr, MEDIA_TYPE_AUDIO));
                MediaInitParameters p;
                p.portMin = 1024;
                p.portMax = 65535;
                p.assignments = &ASSIGNMENTS;
                p.socketContext = context.get();
                media->Initialize(p);
            });
            // our_sdp needs the user fragment, password and fingerprint from user.config and the
            // port of the session, so no description is built before initialization has completed.
            ASSERT_TRUE(driver.Await([&] { return user.completed == 1; }));

            std::string sdp;
            if (weOffer) {
                // As the offerer we choose the mid ourselves, here "0". When the browser offers,
                // our answer must repeat the mid read from its description instead.
                ASSERT_TRUE(browser.Remote("a", "offer", our_sdp(user.config, "0", Port(media), "actpass")))
                    << browser.LastReply();
                // Run between applying our offer and asking for the answer; in the other direction
                // the tone is requested with the transceiver.
                ASSERT_TRUE(browser.Do({{"op", "eval"}, {"code", WebRtcPeer::TONE_ON_FIRST}})) << browser.LastReply();
                sdp = browser.Answer("a");
            } else {
                ASSERT_TRUE(browser.Do(
                    {{"op", "transceiver"}, {"id", "a"}, {"kind", "audio"}, {"direction", "sendrecv"}, {"tone", 440}}))
                    << browser.LastReply();
                sdp = browser.Offer("a");
            }
            Theirs theirs = read_sdp(sdp);
            ASSERT_FALSE(theirs.fingerprint.empty()) << sdp;

            auto remote = std::make_unique<MediaConfig>();
            Codec pcmu;
            pcmu.coder = MEDIA_CODER_G711U;
            pcmu.payloadType = 0;
            remote->codecs.push_back(pcmu);
            // the browser's ICE part, its candidates included
            remote->ice = sdp_media::ToMediaConfig(sdp).ice;
            ASSERT_TRUE(remote->ice && !remote->ice->candidates.empty()) << sdp;
            // Set by hand to agree with the a=rtcp-mux line our_sdp always writes.
            remote->ice->rtcpMux = true;
            // offering actpass we meet the browser's active and serve; answering its actpass with
            // passive we serve too
            int remoteRole =
                weOffer ? (theirs.setup == "active" ? MEDIA_SETUP_ACTIVE : MEDIA_SETUP_PASSIVE) : MEDIA_SETUP_ACTPASS;
            int localRole = weOffer ? MEDIA_SETUP_ACTPASS : MEDIA_SETUP_PASSIVE;
            // The remote configuration is moved into the session, so it must not be used after
            // this call. The second argument is true when the browser made the offer.
            driver.OnLoop([&] { media->Connect(std::move(remote), !weOffer, remoteRole, localRole); });
            if (!weOffer) {
                // Our answer goes to the browser only after Connect, so our session already knows
                // the browser's credentials and candidates when the browser learns ours.
                ASSERT_TRUE(browser.Remote("a", "answer", our_sdp(user.config, theirs.mid, Port(media), "passive")))
                    << browser.LastReply();
            }

            ASSERT_TRUE(driver.Await([&] { return user.results.size() == 1; }));
            driver.OnLoop([&] { EXPECT_EQ(user.results[0], std::nullopt); });
            EXPECT_TRUE(browser.WaitState("a", "connectionstate", "connected"));
            // the browser's tone arrives, decrypted
            ASSERT_TRUE(driver.Await([&] { return user.packets.size() >= 10; }));
            uint32_t timestamp = 0;
            // Sends and polls until the browser has counted enough packets, and returns that
            // count, or 0 after 600 rounds of at least 100 ms each, about a minute. The timestamp
            // is captured by reference and runs on over both calls.
            auto received = [&](int64_t atLeast) {
                for (int i = 0; i < 600; i++) {
                    driver.OnLoop([&] {
                        for (int k = 0; k < 10; k++) {
                            // One packet of 160 samples is 20 ms at 8000 Hz, and 0xFF is silence
                            // in mu-law. The timestamp therefore advances by 160 a packet, and ten
                            // packets make 200 ms of audio.
                            std::vector<uint8_t> silence(160, 0xFF);
                            media->RtpSend(silence.data(), silence.size(), timestamp += 160, 0, false);
                        }
                    });
                    json inbound = WebRtcPeer::ReportOf(browser.Stats("a"), "inbound-rtp");
                    // The report may not exist in early rounds. A missing counter reads as 0,
                    // which is below both thresholds asked for, so polling goes on.
                    if (!inbound.is_null() && inbound.value("packetsReceived", int64_t{0}) >= atLeast)
                        return inbound.value("packetsReceived", int64_t{0});
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                return int64_t{0};
            };
            int64_t first = received(1);
            EXPECT_GT(first, 0);
            // A failed second wait returns 0, which cannot exceed the first count, so giving up
            // fails this check as well.
            EXPECT_GT(received(first + 1), first) << "packetsReceived rises";
            size_t ours = 0;
            // The count is taken only now, so the wait that follows needs a packet that arrived
            // after the browser was seen receiving: both directions flow at the same time.
            driver.OnLoop([&] { ours = user.packets.size(); });
            ASSERT_TRUE(driver.Await([&] { return user.packets.size() > ours; })) << "and on our side";
            json transport = WebRtcPeer::ReportOf(browser.Stats("a"), "transport");
            ASSERT_FALSE(transport.is_null());
            EXPECT_EQ(transport.value("dtlsState", ""), "connected");
            EXPECT_EQ(transport.value("dtlsRole", ""), "client") << "we serve";
            // the _80 profile, named as the browser's version names it
            std::string cipher = transport.value("srtpCipher", "");
            EXPECT_TRUE(cipher == "AES_CM_128_HMAC_SHA1_80" || cipher == "SRTP_AES128_CM_HMAC_SHA1_80") << cipher;
            driver.OnLoop([&] {
                // Both sides could exchange media without protection and still count packets, so
                // the events must hold no report of missing encryption.
                for (const Recorder::Event& e : user.events) EXPECT_NE(e.code, MEDIA_CODE_NO_ENCRYPTION) << e.text;
                media->Close();
            });
            // The session is deleted only after it has reported its closing, and on the loop.
            EXPECT_TRUE(driver.Await([&] { return user.closed == 1; }));
            driver.OnLoop([&] { media.reset(); });
        }
    });
}

} // namespace dtls_browser_test
