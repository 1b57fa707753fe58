// The data channel of an application-sharing session of ours against the browser's RTCDataChannel:
// ICE, DTLS and the SCTP association between the browser and our channel, the association started
// by either side, then 200 binary messages of 1 byte to 64 KB each way, every byte checked and every
// message of ours acknowledged.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/core/iomux.h"
#include "client/media/media_session.h"
#include "client/service/ssl.h"
#include "tests/client/media/media_recorder.h"
#include "tests/support/dtls_context.h"
#include "tests/support/loop_driver.h"
#include "tests/support/media_netns.h"
#include "tests/support/sdp_media_config.h"
#include "tests/support/webrtc_peer.h"

namespace sctp_browser_test {

using json = nlohmann::json;

constexpr int MESSAGES = 200;
constexpr size_t LARGEST = 65536;
// Messages of ours that may wait for their acknowledgement at once: the association never repeats a
// piece, so the sender keeps its bursts within what the browser's socket holds (as the sharing
// io channel paces by acknowledgements).
constexpr size_t IN_FLIGHT = 1;

// 1 byte to 64 KB, each 1.057 times the one before (1.2 MB in all).
size_t size_of(int k) {
    return static_cast<size_t>(std::lround(std::pow(double(LARGEST), double(k) / (MESSAGES - 1))));
}

uint8_t byte_of(size_t i, int k) {
    return static_cast<uint8_t>(i * 7 + static_cast<size_t>(k));
}

// An application-sharing user: offers one coder, keeps the data-channel messages and acknowledgements.
class SharingUser : public Recorder {
public:
    uint32_t AvailableAppSharingCoder(int) override { return MEDIA_CODER_JRFB; }
    int AvailableAppSharingCoders() override { return 1; }
    void MediaSctpRecvResult(IMedia*, const uint8_t* data, size_t length) override {
        messages.push_back(bytes(data, length));
    }
    void MediaSctpRecvAck(IMedia*, uint32_t value) override { acks.push_back(value); }

    std::vector<Bytes> messages;
    std::vector<uint32_t> acks;
};

std::string value_of(const std::string& sdp, const std::string& prefix) {
    size_t at = sdp.find(prefix);
    if (at == std::string::npos) return {};
    size_t end = sdp.find_first_of("\r\n", at);
    return sdp.substr(at + prefix.size(), end - at - prefix.size());
}

// Our application section: the session's ICE part and candidates (the loopback one left out), the
// fingerprint in the form browsers read, our SCTP port.
std::string our_sdp(const MediaConfig& local, const std::string& mid, const std::string& setup) {
    const MediaIceConfig& ice = *local.ice;
    std::string fingerprint = "sha-256 ";
    for (size_t i = 0; i + 1 < ice.fingerprint.size(); i += 2)
        fingerprint += (i ? ":" : "") + ice.fingerprint.substr(i, 2);
    std::string address = MediaNetNs::ADDRESS;
    std::string s =
        "v=0\r\no=- 1 1 IN IP4 " + address + "\r\ns=-\r\nt=0 0\r\na=group:BUNDLE " + mid + "\r\nm=application " +
        std::to_string(local.port) + " UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 " + address + "\r\na=mid:" + mid +
        "\r\na=ice-ufrag:" + ice.userFragment + "\r\na=ice-pwd:" + ice.password + "\r\na=fingerprint:" + fingerprint +
        "\r\na=setup:" + setup + "\r\na=sctp-port:5000\r\na=max-message-size:262144\r\n";
    for (const IceCandidate& c : ice.candidates)
        if (c.address != "127.0.0.1")
            s += "a=candidate:" + c.foundation + " 1 udp " + std::to_string(c.rtpPriority) + " " + c.address + " " +
                 std::to_string(c.rtpPort) + " typ host\r\n";
    return s + "a=end-of-candidates\r\n";
}

// The browser's description as our session takes it: its ICE part, and its SCTP port as the payload
// type of the one coder.
std::unique_ptr<MediaConfig> their_config(const std::string& sdp) {
    std::string asAudio = sdp;
    for (size_t at; (at = asAudio.find("m=application ")) != std::string::npos;) asAudio.replace(at, 14, "m=audio ");
    auto remote = std::make_unique<MediaConfig>();
    remote->mediaType = MEDIA_TYPE_APPSHARING;
    remote->ice = sdp_media::ToMediaConfig(asAudio).ice;
    remote->ice->rtcpMux = true;
    Codec jrfb;
    jrfb.coder = MEDIA_CODER_JRFB;
    std::string port = value_of(sdp, "a=sctp-port:");
    jrfb.payloadType = port.empty() ? 5000 : static_cast<uint32_t>(std::stoul(port));
    remote->codecs.push_back(jrfb);
    return remote;
}

// The browser's side of channel "x": binary messages kept as length (negative when a byte is wrong),
// an event once all have come; the sending of the 200 messages.
const char* const BROWSER_RECEIVES = R"((() => {
  const ch = channels['a/x'];
  ch.binaryType = 'arraybuffer';
  window.got = [];
  ch.onmessage = e => {
    const b = new Uint8Array(e.data), k = window.got.length;
    let good = true;
    for (let i = 0; i < b.length; i++) if (b[i] !== ((i * 7 + k) & 255)) { good = false; break; }
    window.got.push(good ? b.length : -b.length);
    if (window.got.length === 200) send({event: 'all-received', got: window.got});
  };
  return true;
})())";

const char* const BROWSER_SENDS = R"((() => {
  const ch = channels['a/x'];
  for (let k = 0; k < 200; k++) {
    const n = Math.round(Math.pow(65536, k / 199)), b = new Uint8Array(n);
    for (let i = 0; i < n; i++) b[i] = (i * 7 + k) & 255;
    ch.send(b);
  }
  return true;
})())";

TEST(SctpBrowserTest, AssociationStartedByEitherSideCarriesMessagesBothWays) {
    if (!WebRtcPeer::Available()) GTEST_SKIP() << "no chromium-headless-shell";
    MediaNetNs ns;
    REQUIRE_MEDIA_NETNS(ns);
    std::unique_ptr<SSLSocketContext> context = dtls_test_context("sctp-browser");

    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    LoopDriver driver(mux.get());
    MediaProvider provider;
    driver.Play(
        [&] {
            for (bool browserStarts : {true, false}) {
                SCOPED_TRACE(browserStarts ? "the browser starts the association" : "we start the association");
                // a page without a window counts as in the background: its timers (the delayed
                // acknowledgement of its association among them) would be slowed down
                WebRtcPeer browser(
                    WebRtcPeer::Options{false,
                                        {"--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                                         "--disable-backgrounding-occluded-windows"}});
                ASSERT_TRUE(browser.Ready()) << browser.BrowserLog();
                ASSERT_TRUE(browser.Do({{"op", "pc"}, {"id", "a"}}));
                SharingUser user;
                std::unique_ptr<IMedia> media;
                driver.OnLoop([&] {
                    media.reset(provider.CreateMedia(mux.get(), &user, nullptr, MEDIA_TYPE_APPSHARING));
                    MediaInitParameters p;
                    p.mediaType = MEDIA_TYPE_APPSHARING;
                    p.portMin = 1024;
                    p.portMax = 65535;
                    p.socketContext = context.get();
                    // one channel: application sharing would use the loopback too, and the browser may
                    // move its pair from one of our channels to the other
                    p.excludeInterfaces = "127.";
                    media->Initialize(p);
                });
                ASSERT_TRUE(driver.Await([&] { return user.completed == 1; }));

                // The browser starting: its channel makes its offer's application section; we answer
                // passive, so it is the DTLS client and opens the association and the channel. We
                // starting: the browser has no channel (and so no section to offer); we offer active,
                // are the DTLS client and open the association (the browser sends its INIT too, and
                // ours answers it), then the browser opens a channel on it.
                std::unique_ptr<MediaConfig> remote;
                int remoteRole = MEDIA_SETUP_NONE, localRole = MEDIA_SETUP_NONE;
                std::string theirs;
                if (browserStarts) {
                    ASSERT_TRUE(browser.Do({{"op", "datachannel"}, {"id", "a"}, {"label", "x"}}));
                    theirs = browser.Offer("a");
                    remoteRole = MEDIA_SETUP_ACTPASS;
                    localRole = MEDIA_SETUP_PASSIVE;
                } else {
                    ASSERT_TRUE(browser.Remote("a", "offer", our_sdp(user.config, "0", "active")))
                        << browser.LastReply();
                    theirs = browser.Answer("a");
                    remoteRole = MEDIA_SETUP_PASSIVE;
                    localRole = MEDIA_SETUP_ACTIVE;
                }
                ASSERT_NE(theirs.find("m=application"), std::string::npos) << theirs;
                remote = their_config(theirs);
                ASSERT_FALSE(remote->ice->candidates.empty()) << theirs;
                driver.OnLoop([&] { media->Connect(std::move(remote), browserStarts, remoteRole, localRole); });
                if (browserStarts) {
                    std::string mid = value_of(theirs, "a=mid:");
                    ASSERT_TRUE(browser.Remote("a", "answer", our_sdp(user.config, mid, "passive")))
                        << browser.LastReply();
                } else {
                    ASSERT_TRUE(browser.WaitState("a", "connectionstate", "connected"));
                    ASSERT_TRUE(browser.Do({{"op", "datachannel"}, {"id", "a"}, {"label", "x"}}));
                }
                ASSERT_TRUE(driver.Await([&] { return user.results.size() == 1; }));
                driver.OnLoop([&] { EXPECT_EQ(user.results[0], std::nullopt) << "the data channel is open"; });
                EXPECT_TRUE(browser.WaitState("a", "channel", "open")) << "and the browser's too";
                ASSERT_TRUE(browser.Do({{"op", "eval"}, {"code", BROWSER_RECEIVES}})) << browser.LastReply();

                // ours to the browser, a few at a time
                size_t sent = 0;
                auto sendMore = [&] {
                    while (sent < MESSAGES && sent - user.acks.size() < IN_FLIGHT) {
                        int k = static_cast<int>(sent);
                        std::vector<uint8_t> m(size_of(k));
                        for (size_t i = 0; i < m.size(); i++) m[i] = byte_of(i, k);
                        media->SctpSend(m.data(), m.size(), 1000 + static_cast<uint32_t>(k));
                        sent++;
                    }
                };
                driver.OnLoop(sendMore);
                ASSERT_TRUE(driver.Await([&] {
                    sendMore();
                    return user.acks.size() == MESSAGES;
                })) << user.acks.size()
                    << " of " << MESSAGES << " acknowledged";
                json all = browser.WaitEvent("all-received");
                ASSERT_FALSE(all.is_null()) << "the browser has them all";
                for (int k = 0; k < MESSAGES; k++)
                    EXPECT_EQ(all["got"][k].get<int64_t>(), static_cast<int64_t>(size_of(k))) << "message " << k;
                driver.OnLoop([&] {
                    std::set<uint32_t> acked(user.acks.begin(), user.acks.end());
                    EXPECT_EQ(acked.size(), size_t{MESSAGES});
                    EXPECT_EQ(*acked.begin(), 1000u);
                    EXPECT_EQ(*acked.rbegin(), 1000u + MESSAGES - 1);
                });

                // the browser's to ours, all at once
                ASSERT_TRUE(browser.Do({{"op", "eval"}, {"code", BROWSER_SENDS}})) << browser.LastReply();
                ASSERT_TRUE(driver.Await([&] { return user.messages.size() >= MESSAGES; }));
                driver.OnLoop([&] {
                    ASSERT_EQ(user.messages.size(), size_t{MESSAGES});
                    for (int k = 0; k < MESSAGES; k++) {
                        const Bytes& m = user.messages[static_cast<size_t>(k)];
                        ASSERT_EQ(m.size(), size_of(k)) << "message " << k;
                        size_t wrong = 0;
                        for (size_t i = 0; i < m.size(); i++) wrong += m[i] != byte_of(i, k);
                        EXPECT_EQ(wrong, 0u) << "message " << k;
                    }
                    media->Close();
                });
                EXPECT_TRUE(driver.Await([&] { return user.closed == 1; }));
                driver.OnLoop([&] { media.reset(); });
            }
        },
        [] { return true; }, 4 * kolt_test::kWaitLimitMs);
}

} // namespace sctp_browser_test
