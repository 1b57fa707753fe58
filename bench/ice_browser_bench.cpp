// Test bed: the time from Connect to our media session's connect result (the checks, then DTLS)
// against a browser's peer connection (audio, complete descriptions, the browser offering, we
// controlled), beside the time two peer connections of the browser's page take from the answer to
// both being connected, DTLS included (trickled on the page itself). 20 runs each in a namespace of the bench's own
// (root), median and p95. Needs chromium-headless-shell.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/iomux.h"
#include "client/media/media_session.h"
#include "tests/support/dtls_context.h"
#include "tests/support/loop_driver.h"
#include "tests/support/netns.h"
#include "tests/support/sdp_media_config.h"
#include "tests/support/webrtc_peer.h"

namespace {

constexpr int RUNS = 20;
const char* const ADDRESS = "198.51.100.2";
// 8 and 0 are RTP's static payload types for the two G.711 laws. User names the same two coders,
// and the session gets a pointer to this list.
const std::vector<CodecAssignments> ASSIGNMENTS = {{MEDIA_CODER_G711A, 8}, {MEDIA_CODER_G711U, 0}};

// Evaluates to a promise of the milliseconds. The clock starts when the answer is already set on
// its own side and only the offerer still has to take it. `up` also calls its check directly,
// because a connection that is already up would send no further event.
const char* const ANCHOR = R"((async () => {
  const a = new RTCPeerConnection(), b = new RTCPeerConnection();
  a.addTransceiver('audio');
  a.onicecandidate = e => e.candidate && b.addIceCandidate(e.candidate);
  b.onicecandidate = e => e.candidate && a.addIceCandidate(e.candidate);
  const up = pc => new Promise(r => {
    const f = () => pc.connectionState === 'connected' && r();
    pc.addEventListener('connectionstatechange', f);
    f();
  });
  await a.setLocalDescription(await a.createOffer());
  await b.setRemoteDescription(a.localDescription);
  await b.setLocalDescription(await b.createAnswer());
  const t0 = performance.now();
  await a.setRemoteDescription(b.localDescription);
  await Promise.all([up(a), up(b)]);
  const ms = performance.now() - t0;
  a.close();
  b.close();
  return ms;
})())";

// Picks the nearest rank without interpolating. With 20 values p50 gives 0.5 * 19 + 0.5 = 10, the
// 11th smallest, and p95 gives 18.55, cut to index 18, the 19th smallest. The input must not be
// empty, since size() - 1 would wrap; main checks that first.
double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// The session's user: G.711 offered, the description, the results and the close kept.
class User : public UMedia {
public:
    void MediaInitializeComplete(IMedia*, const MediaConfig& local) override {
        config = local;
        completed++;
    }
    void MediaConnectResult(IMedia*, const char* error) override {
        // An empty optional means success, and an error text is copied into the entry.
        results.push_back(error ? std::optional<std::string>(error) : std::nullopt);
    }
    void MediaCloseComplete(IMedia*) override { closed++; }
    void MediaEventReceived(IMedia*, int, std::unique_ptr<MediaEventRecord>) override {}
    // Index 0 is A-law and the rest is mu-law, in step with the count of 2 below.
    uint32_t AvailableAudioCoder(int index) override { return index ? MEDIA_CODER_G711U : MEDIA_CODER_G711A; }
    int AvailableAudioCoders() override { return 2; }

    MediaConfig config;
    int completed = 0, closed = 0;
    std::vector<std::optional<std::string>> results;
};

// One run of ours: a new session and a new peer connection; the ms from our Connect to our result.
double OursOnce(WebRtcPeer& browser, int run) {
    // The page lives on through all runs, so each run names its connection differently: p0, p1 and
    // so on.
    std::string id = std::string("p").append(std::to_string(run));
    if (!browser.Do({{"op", "pc"}, {"id", id}}) ||
        !browser.Do({{"op", "transceiver"}, {"id", id}, {"kind", "audio"}, {"direction", "sendrecv"}}))
        return -1;
    std::string offer = browser.Offer(id);
    // A negative result marks a failed run, which main leaves out of the figures.
    if (offer.empty()) return -1;
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    LoopDriver driver(mux.get());
    MediaProvider provider;
    // the browser insists on DTLS: our description carries a certificate's fingerprint
    std::unique_ptr<SSLSocketContext> context = dtls_test_context("media-bench");
    // Declared before the session that reports to it, so it is destroyed later.
    User user;
    std::unique_ptr<IMedia> media;
    // Stays at -1 unless a result arrives and carries no error.
    double ms = -1;
    driver.Play([&] {
        driver.OnLoop([&] {
            media.reset(provider.CreateMedia(mux.get(), &user, nullptr, MEDIA_TYPE_AUDIO));
            MediaInitParameters p;
            p.assignments = &ASSIGNMENTS;
            p.socketContext = context.get();
            media->Initialize(p);
        });
        if (!driver.Await([&] { return user.completed == 1; })) return;
        MediaConfig ours = user.config;
        // The offer is converted before the clock starts.
        MediaConfig remote = sdp_media::ToMediaConfig(offer);
        std::chrono::steady_clock::time_point start, end;
        // We connect first and the browser gets our answer afterwards, so the measured time
        // includes the browser taking that answer.
        driver.OnLoop([&] {
            start = std::chrono::steady_clock::now();
            // The active role given here must match the one written into the answer below, so that
            // both ends agree on who opens the DTLS handshake.
            media->Connect(std::make_unique<MediaConfig>(remote), true, remote.ice->setupRole, MEDIA_SETUP_ACTIVE);
        });
        browser.Remote(id, "answer", sdp_media::ToSdp(ours, MEDIA_SETUP_ACTIVE));
        if (driver.Await([&] {
                if (user.results.empty()) return false;
                // The end is read when the waiting condition first sees a result, not inside the
                // callback.
                end = std::chrono::steady_clock::now();
                return true;
            }) &&
            !user.results[0])
            ms = std::chrono::duration<double, std::milli>(end - start).count();
        // Teardown goes in steps: close on the loop, wait for the close to be reported, then
        // destroy the session on the loop as well.
        driver.OnLoop([&] { media->Close(); });
        driver.Await([&] { return user.closed == 1; });
        driver.OnLoop([&] { media.reset(); });
    });
    browser.Do({{"op", "close"}, {"id", id}});
    return ms;
}

} // namespace

// A missing browser ends with 0, whereas a missing namespace, a browser that does not start or a
// side without a completed run ends with 1.
int main() {
    if (!WebRtcPeer::Available()) {
        std::printf("no chromium-headless-shell\n");
        return 0;
    }
    // Set up before the browser is started and, being declared first, destroyed after it.
    NetNs ns;
    if (!ns.Ok() || !ns.AddRoutedLink("m0", std::string(ADDRESS) + "/24")) {
        std::printf("needs root for a namespace of its own: %s\n", ns.Why().c_str());
        return 1;
    }
    WebRtcPeer browser(WebRtcPeer::Options{false, {}});
    if (!browser.Ready()) {
        std::printf("the browser did not start\n%s\n", browser.BrowserLog().c_str());
        return 1;
    }
    std::vector<double> ours, anchor;
    // Each pass measures one run of ours and one of the page, so that both sides meet similar
    // conditions on the machine.
    for (int i = 0; i < RUNS; i++) {
        double ms = OursOnce(browser, i);
        if (ms >= 0) ours.push_back(ms);
        nlohmann::json reply = browser.Call({{"op", "eval"}, {"code", ANCHOR}});
        // The value is looked at only after the reply says ok, and a reply without that key counts
        // as failed.
        if (reply.value("ok", false) && reply["value"].is_number()) anchor.push_back(reply["value"].get<double>());
    }
    // Also keeps Percentile from being called with an empty list.
    if (ours.empty() || anchor.empty()) {
        std::printf("no run completed (ours %zu, anchor %zu)\n", ours.size(), anchor.size());
        return 1;
    }
    std::printf("%-60s %10s %10s\n", "Connect to conclusion, with the browser (ms)", "ours", "2 pcs");
    std::printf("%-60s %10.1f %10.1f\n", "median", Percentile(ours, 50), Percentile(anchor, 50));
    std::printf("%-60s %10.1f %10.1f\n", "p95", Percentile(ours, 95), Percentile(anchor, 95));
    // Failed runs are dropped, so the counts tell how many values the figures rest on.
    std::printf("runs: ours %zu, anchor %zu\n", ours.size(), anchor.size());
    return 0;
}
