// The data channel of an application-sharing session of ours against the browser's RTCDataChannel:
// ICE, DTLS and the SCTP association between the browser and our channel, the association started
// by either side, then 200 binary messages of 1 byte to 64 KB each way, every byte checked and every
// message of ours acknowledged.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/core/iomux.h"
#include "client/media/media_session.h"
#include "client/service/ssl.h"
#include "tests/support/dtls_context.h"
#include "tests/support/loop_driver.h"
#include "tests/support/media_netns.h"
#include "tests/support/media_recorder.h"
#include "tests/support/sdp_media_config.h"
#include "tests/support/webrtc_peer.h"

namespace sctp_browser_test {

using json = nlohmann::json;

constexpr int MESSAGES = 200;
constexpr size_t LARGEST = 65536;
// Messages of ours that may be under way at once (as the sharing io channel paces by
// acknowledgements). The association never repeats a piece: a piece the browser's socket drops on
// a loaded machine loses its message, which a later acknowledgement's gap abandons; so the test
// accepts a few lost ones, but every acknowledged message must have arrived whole, and no other.
constexpr size_t IN_FLIGHT = 2;
constexpr size_t LOST_AT_MOST = 10;
// Messages of one byte 255 after the last: their acknowledgements settle the last messages' fate.
constexpr uint8_t FILLER = 255;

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

// The browser's side of channel "x": each message is k (its first byte) with the size and bytes of
// message k; kept as k, or as -1 - k when its size or a byte is wrong; the fillers are counted.
const char* const BROWSER_RECEIVES = R"((() => {
  const ch = channels['a/x'];
  ch.binaryType = 'arraybuffer';
  window.got = [];
  window.fillers = 0;
  ch.onmessage = e => {
    const b = new Uint8Array(e.data), k = b[0];
    if (b.length === 1 && k === 255) { window.fillers++; return; }
    let good = b.length === Math.round(Math.pow(65536, k / 199));
    for (let i = 0; good && i < b.length; i++) if (b[i] !== ((i * 7 + k) & 255)) good = false;
    window.got.push(good ? k : -1 - k);
  };
  return true;
})())";
const char* const BROWSER_GOT = "({got: window.got, fillers: window.fillers})";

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
                WebRtcPeer browser(WebRtcPeer::Options{false, WebRtcPeer::Unthrottled()});
                ASSERT_TRUE(browser.Ready()) << browser.BrowserLog();
                ASSERT_TRUE(browser.Do({{"op", "pc"}, {"id", "a"}}));
                SharingUser user;
                std::unique_ptr<IMedia> media;
                SessionOnLoop release(driver, user, media);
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
                    ASSERT_TRUE(
                        browser.Remote("a", "offer", sdp_media::ToDataChannelSdp(user.config, MEDIA_SETUP_ACTIVE)))
                        << browser.LastReply();
                    theirs = browser.Answer("a");
                    remoteRole = MEDIA_SETUP_PASSIVE;
                    localRole = MEDIA_SETUP_ACTIVE;
                }
                ASSERT_NE(theirs.find("m=application"), std::string::npos) << theirs;
                remote = std::make_unique<MediaConfig>(sdp_media::FromDataChannelSdp(theirs, MEDIA_CODER_JRFB));
                ASSERT_FALSE(remote->ice->candidates.empty()) << theirs;
                driver.OnLoop([&] { media->Connect(std::move(remote), browserStarts, remoteRole, localRole); });
                if (browserStarts) {
                    std::string mid = sdp_media::ValueOf(theirs, "a=mid:");
                    ASSERT_TRUE(browser.Remote("a", "answer",
                                               sdp_media::ToDataChannelSdp(user.config, MEDIA_SETUP_PASSIVE, mid)))
                        << browser.LastReply();
                } else {
                    ASSERT_TRUE(browser.WaitState("a", "connectionstate", "connected"));
                    ASSERT_TRUE(browser.Do({{"op", "datachannel"}, {"id", "a"}, {"label", "x"}}));
                }
                ASSERT_TRUE(driver.Await([&] { return user.results.size() == 1; }));
                driver.OnLoop([&] { EXPECT_EQ(user.results[0], std::nullopt) << "the data channel is open"; });
                EXPECT_TRUE(browser.WaitState("a", "channel", "open")) << "and the browser's too";
                ASSERT_TRUE(browser.Do({{"op", "eval"}, {"code", BROWSER_RECEIVES}})) << browser.LastReply();

                // ours to the browser, a few at a time, then fillers until every message is settled
                size_t sent = 0, fillers = 0;
                std::chrono::steady_clock::time_point lastFiller;
                const ChannelSctp* association = nullptr;
                driver.OnLoop([&] { association = static_cast<Media*>(media.get())->ConnectedChannel()->Sctp(); });
                ASSERT_NE(association, nullptr);
                auto sendMore = [&] {
                    while (sent < MESSAGES && association->SentMessages() < IN_FLIGHT) {
                        int k = static_cast<int>(sent);
                        std::vector<uint8_t> m(size_of(k));
                        for (size_t i = 0; i < m.size(); i++) m[i] = byte_of(i, k);
                        media->SctpSend(m.data(), m.size(), 1000 + static_cast<uint32_t>(k));
                        sent++;
                    }
                    // a filler behind the last ones makes the browser acknowledge past any gap; fillers
                    // are lost like any piece, so while anything is unsettled one more follows now and then
                    size_t fillersAcked = 0;
                    for (uint32_t v : user.acks) fillersAcked += v == 0;
                    const auto now = std::chrono::steady_clock::now();
                    if (sent == MESSAGES && association->SentMessages() > 0 &&
                        (fillers - fillersAcked < 2 || now - lastFiller > std::chrono::milliseconds(50))) {
                        media->SctpSend(&FILLER, 1, 0);
                        fillers++;
                        lastFiller = now;
                    }
                };
                ASSERT_TRUE(driver.Await([&] {
                    sendMore();
                    return sent == MESSAGES && association->SentMessages() == 0;
                })) << user.acks.size()
                    << " acknowledged, " << sent << " sent, " << fillers << " fillers";
                json reply = browser.Call({{"op", "eval"}, {"code", BROWSER_GOT}});
                ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
                std::vector<uint32_t> arrived;
                for (const json& k : reply["value"]["got"]) {
                    ASSERT_GE(k.get<int64_t>(), 0) << "message " << -1 - k.get<int64_t>() << " arrived damaged";
                    arrived.push_back(1000 + static_cast<uint32_t>(k.get<int64_t>()));
                }
                driver.OnLoop([&] {
                    std::vector<uint32_t> acked;
                    for (uint32_t v : user.acks)
                        if (v) acked.push_back(v);
                    EXPECT_EQ(arrived, acked) << "what arrived is what was acknowledged, in order";
                    EXPECT_GE(acked.size(), MESSAGES - LOST_AT_MOST);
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
