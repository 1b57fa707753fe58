// The web UI's channels with a browser as their peer: the web UI's side (tests/peers/mediaui.py)
// turns the channel's "AllocChannelResult" into the browser's offer and the browser's answer into
// "ConnectChannel"; an audio channel and the browser then carry SRTP both ways, an application-sharing
// channel opens the browser's data channel and the sharing channel acknowledges its info messages.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "client/app/client_media_options.h"
#include "client/appplatform/appservice/appservice_args.h"
#include "client/media/media_session.h"
#include "client/medialib/app_client_media_service.h"
#include "client/service/clientsockets.h"
#include "client/service/tlssocket.h"
#include "client/webserver/webserver.h"
#include "tests/support/loop_driver.h"
#include "tests/support/media_netns.h"
#include "tests/support/medialib_channels.h"
#include "tests/support/peer_process.h"
#include "tests/support/sdp_media_config.h"
#include "tests/support/temp_root.h"
#include "tests/support/tls_test_util.h"
#include "tests/support/trace_keeper.h"
#include "tests/support/webrtc_peer.h"

namespace media_browser_test {

using json = nlohmann::json;
// Serve hands this to the service and WebUi to the Python client. Both must use the same value, or
// the wait for "LOGIN ok" fails.
constexpr const char* PASSWORD = "media-browser-password";

// The fixture is itself the webserver's user, so it is what Webserver::Start gets and what hears
// the ports. The webserver, service and providers live in Serve as locals, and httpPort is the one
// thing the test bodies share.
class MediaBrowser : public ::testing::Test, public UWebserver {
protected:
    // Called back once the webserver listens. The second port is ignored, because the tests
    // connect through plain ws on the loopback address.
    void WebserverPorts(uint16_t http, uint16_t) override { httpPort = http; }

    // The media service behind the real webserver on the test link, body on the test's thread; the
    // service must have stopped after it.
    void Serve(const std::function<void()>& body) {
        // Declared first, so it is destroyed last, after the sockets, the loop and the service
        // that were made while it existed.
        MediaNetNs ns;
        REQUIRE_MEDIA_NETNS(ns);
        Debug::GetInstance();
        TraceKeeper::Start();
        kolt_test::TempRoot root;
        // Locals are destroyed in reverse order, so the declarations follow the dependencies: the
        // mux before whatever runs on it, and tcp before the TLS provider that is built on top of
        // it.
        std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
        std::unique_ptr<ClientTCPSocketProvider> tcp(CreateTCPSocketProvider());
        std::unique_ptr<ISocketProvider> tls(CreateTLSSocketProvider(tcp.get()));
        std::unique_ptr<ClientUDSocketProvider> ud(CreateUDSocketProvider());
        std::unique_ptr<IWebserverPluginProvider> pluginProvider(CreateWebserverPluginProvider());
        MediaProvider provider;
        // The service gets a pointer to these options and to the provider above, so both are
        // declared before it and outlive it.
        ClientMediaOptions options;
        options.noPlatformAudio = true;
        AppServiceArgs args;
        std::unique_ptr<Webserver> webserver;
        std::unique_ptr<AppClientMediaService> service;
        std::string socketPath = root.path() + "/w";
        LoopDriver driver(mux.get());
        driver.Play(
            [&] {
                // The webserver is built on the loop and not on the test's thread, which only
                // waits for the outcome through Await.
                driver.OnLoop([&] {
                    std::string option = "--webserver=" + socketPath;
                    // Port 0 leaves the choice of the port to the system, so parallel runs do not
                    // collide. The real number comes back through WebserverPorts.
                    const char* argv[] = {"test", option.c_str(), "--http=0", "--https=0"};
                    args.Parse(4, argv);
                    webserver = std::make_unique<Webserver>(mux.get(), tcp.get(), tls.get(), ud.get(), &args);
                    webserver->SetLocalOnly(true);
                    webserver->Start(this);
                });
                // Zero means that no port has been reported yet. WebUi builds its URL from this
                // number, so nothing may go on before it is set.
                ASSERT_TRUE(driver.Await([&] { return httpPort != 0; }));
                driver.OnLoop([&] {
                    MediaLibSettings s;
                    s.iomux = mux.get();
                    s.pluginProvider = pluginProvider.get();
                    s.ud = ud.get();
                    s.tcp = tcp.get();
                    s.tls = tls.get();
                    s.password = PASSWORD;
                    // This is a pointer into the local socketPath and not a copy, so that string
                    // has to stay unchanged while the service uses it. It names the same socket as
                    // the --webserver option above.
                    s.webserver = socketPath.c_str();
                    s.options = &options;
                    s.provider = &provider;
                    s.certificate = TestPki::Get().Issue("medialib", "DNS:medialib.test", true).pem;
                    service = std::make_unique<AppClientMediaService>(std::move(s));
                });
                // The body may connect only when the service has registered with the webserver;
                // before that its paths have nobody behind them.
                ASSERT_TRUE(driver.Await([&] { return service->Listening(); }));
                body();
            },
            [] { return true; }, 4 * kolt_test::kWaitLimitMs); // a few of the browser's waits
        EXPECT_TRUE(service->Stopped());
        // The reverse of the order of creation: the service goes while the webserver it is
        // connected to still exists. A failed ASSERT in the script leaves just that lambda, so
        // these lines are reached then too.
        service.reset();
        webserver.reset();
        TraceKeeper::Stop();
    }

    // The web UI's side logged in on that path of the service.
    std::unique_ptr<kolt_test::PeerProcess> WebUi(const std::string& path) {
        auto ui = std::make_unique<kolt_test::PeerProcess>(
            std::vector<std::string>{"/usr/bin/python3", MEDIAUI_SCRIPT,
                                     "ws://127.0.0.1:" + std::to_string(httpPort) + "/medialib" + path, PASSWORD});
        // Waiting here means that callers can write channel messages at once. It is an EXPECT
        // because a fatal assertion cannot be used in a function that returns a value.
        EXPECT_EQ(ui->WaitFor("LOGIN "), "LOGIN ok");
        return ui;
    }

    // Zero until the webserver reports its port; Serve waits for the change.
    uint16_t httpPort = 0;
};

TEST_F(MediaBrowser, AudioChannelCarriesSrtpBothWays) {
    // The skip returns from the test before Serve, so neither the network nor the service is set
    // up when there is no browser.
    if (!WebRtcPeer::Available()) GTEST_SKIP() << "no chromium-headless-shell";
    Serve([&] {
        WebRtcPeer browser(WebRtcPeer::Options{false, {}});
        ASSERT_TRUE(browser.Ready()) << browser.BrowserLog();
        // "a" names this peer connection; the later calls for the offer, the answer, the states
        // and the statistics refer to it by that name.
        ASSERT_TRUE(browser.Do({{"op", "pc"}, {"id", "a"}}));
        std::unique_ptr<kolt_test::PeerProcess> webUi = WebUi("/audio");
        kolt_test::PeerProcess& ui = *webUi;
        // The client reads one message per line. A raw string would take \n literally, so the
        // line's end is a separate ordinary literal that the compiler joins on.
        ui.Write(R"({"mt":"AllocChannel","channel":"b1","type":"RemoteRtp"})"
                 "\n");
        json offer = kolt_test::MediaUiReceived(ui, "AllocChannelResult");
        ASSERT_TRUE(offer.is_object());
        // the channel's description becomes the browser's offer
        MediaConfig ours = kolt_test::ReadChannels(offer["channels"], MEDIA_KIND_AUDIO);
        // Without a candidate in the offer the browser would have no address to send its checks
        // to, so the test stops here with the whole message.
        ASSERT_TRUE(ours.ice && !ours.ice->candidates.empty()) << offer.dump();
        // "actpass" leaves the DTLS role to the answering side. The browser picks one in its
        // answer, and that choice goes back to the service below as remoteDtlsRole.
        ASSERT_TRUE(browser.Remote("a", "offer", sdp_media::ToSdp(ours, MEDIA_SETUP_ACTPASS))) << browser.LastReply();
        // Run after the offer is set and before the answer is made, so that what the script adds
        // to the peer connection can still shape the answer.
        ASSERT_TRUE(browser.Do({{"op", "eval"}, {"code", WebRtcPeer::TONE_ON_FIRST}})) << browser.LastReply();
        std::string answer = browser.Answer("a");
        MediaConfig theirs = sdp_media::ToMediaConfig(answer);
        ASSERT_TRUE(theirs.ice && !theirs.ice->candidates.empty()) << answer;
        // The service's side made the offer, so it is the controlling ICE agent and the browser is
        // "controlled". The DTLS role is not assumed but read from the answer's setup attribute.
        json connect = {{"mt", "ConnectChannel"},
                        {"channel", "b1"},
                        {"type", "RemoteRtp"},
                        {"remoteIceRole", "controlled"},
                        {"remoteDtlsRole", sdp_media::setupName(theirs.ice->setupRole)},
                        {"channels", kolt_test::WriteChannels(theirs, MEDIA_KIND_AUDIO)}};
        ui.Write(connect.dump() + "\n");
        json result = kolt_test::MediaUiReceived(ui, "ConnectChannelResult");
        // The connection is checked from both ends: the channel's own result here, the browser's
        // connection state next.
        EXPECT_EQ(result.value("state", ""), "connected") << result.dump();
        EXPECT_TRUE(browser.WaitState("a", "connectionstate", "connected"));
        // the browser's tone reaches the channel, the channel's packets the browser
        json rtp = kolt_test::MediaUiReceived(ui, "RtpRecv");
        EXPECT_EQ(rtp.value("type", ""), "audio") << rtp.dump();
        // Polls the browser's statistics until at least that many packets have come in, and
        // returns the count seen, which may be higher. It gives up after 600 rounds of 100 ms, a
        // minute plus the time of the queries, and returns 0, which fails both comparisons below.
        auto packets = [&](int64_t atLeast) {
            for (int i = 0; i < 600; i++) {
                json inbound = WebRtcPeer::ReportOf(browser.Stats("a"), "inbound-rtp");
                if (!inbound.is_null() && inbound.value("packetsReceived", int64_t{0}) >= atLeast)
                    return inbound.value("packetsReceived", int64_t{0});
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return int64_t{0};
        };
        int64_t first = packets(1);
        EXPECT_GT(first, 0);
        // One count could come from a single burst, so a second, higher one is demanded. If the
        // first call returns 5, this one waits for 6 or more.
        EXPECT_GT(packets(first + 1), first) << "packetsReceived rises";
        json transport = WebRtcPeer::ReportOf(browser.Stats("a"), "transport");
        EXPECT_EQ(transport.value("dtlsState", ""), "connected") << transport.dump();
        ui.Write(R"({"mt":"ReleaseChannel","channel":"b1","type":"RemoteRtp"})"
                 "\n");
        EXPECT_TRUE(kolt_test::MediaUiReceived(ui, "ReleaseChannelResult").is_object());
    });
}

// The sharing channel's description as the browser's offer: the browser answers as the DTLS client,
// both sides start the association, the browser opens a channel on it and sends sharing info messages
// of one, two and many pieces; the sharing channel acknowledges each with its sequence.
const char* const BROWSER_EXPECTS_ACKS = R"((() => {
  const ch = channels['a/x'];
  ch.binaryType = 'arraybuffer';
  ch.onmessage = e => {
    const b = new Uint8Array(e.data);
    if (b.length === 3 && b[0] === 11) send({event: 'ack', session: b[1], sequence: b[2]});
  };
  return true;
})())";

// An info message of remote input (its token never matches: it is only acknowledged) of that length.
std::string browser_sends(size_t length, int sequence) {
    // Builds a script that fills and sends one message. Bytes 0 to 8 are the fixed start, with
    // session 3 at index 1 and the sequence at index 2, and the rest is padded with 32. The length
    // must be at least 9, or set() throws, and the sequence must fit in one byte.
    return "(() => { const b = new Uint8Array(" + std::to_string(length) +
           "); for (let i = 9; i < b.length; i++) b[i] = 32; b.set([10, 3, " + std::to_string(sequence) +
           ", 255, 5, 1, 2, 3, 4]); channels['a/x'].send(b); return true; })()";
}

TEST_F(MediaBrowser, SharingChannelAcknowledgesTheBrowsersInfoMessages) {
    if (!WebRtcPeer::Available()) GTEST_SKIP() << "no chromium-headless-shell";
    Serve([&] {
        WebRtcPeer browser(WebRtcPeer::Options{false, WebRtcPeer::Unthrottled()});
        ASSERT_TRUE(browser.Ready()) << browser.BrowserLog();
        ASSERT_TRUE(browser.Do({{"op", "pc"}, {"id", "a"}}));
        std::unique_ptr<kolt_test::PeerProcess> webUi = WebUi("/appsharing");
        kolt_test::PeerProcess& ui = *webUi;
        ui.Write(R"({"mt":"AllocChannel","channel":"s1","type":"RemoteRtp"})"
                 "\n");
        json offer = kolt_test::MediaUiReceived(ui, "AllocChannelResult");
        ASSERT_TRUE(offer.is_object());
        MediaConfig ours = kolt_test::ReadChannels(offer["channels"], MEDIA_KIND_APPSHARING);
        // The coder list is checked as well, because codecs[0] is read below when the answer is
        // parsed.
        ASSERT_TRUE(ours.ice && !ours.ice->candidates.empty() && !ours.codecs.empty()) << offer.dump();
        ASSERT_TRUE(browser.Remote("a", "offer", sdp_media::ToDataChannelSdp(ours, MEDIA_SETUP_ACTPASS)))
            << browser.LastReply();
        std::string answer = browser.Answer("a");
        ASSERT_NE(answer.find("m=application"), std::string::npos) << answer;
        // The coder comes from the channel's own description, so both sides are described with the
        // same one.
        MediaConfig theirs = sdp_media::FromDataChannelSdp(answer, ours.codecs[0].coder);
        ASSERT_FALSE(theirs.ice->candidates.empty()) << answer;
        json connect = {{"mt", "ConnectChannel"},
                        {"channel", "s1"},
                        {"type", "RemoteRtp"},
                        {"remoteIceRole", "controlled"},
                        {"remoteDtlsRole", sdp_media::setupName(theirs.ice->setupRole)},
                        {"channels", kolt_test::WriteChannels(theirs, MEDIA_KIND_APPSHARING)}};
        ui.Write(connect.dump() + "\n");
        // the channel reports itself connected once a data channel is open on the association
        ASSERT_TRUE(browser.WaitState("a", "connectionstate", "connected"));
        // This has to come before the wait for ConnectChannelResult: the service sends that result
        // after a data channel opens, so waiting first would run into the time limit.
        ASSERT_TRUE(browser.Do({{"op", "datachannel"}, {"id", "a"}, {"label", "x"}}));
        json result = kolt_test::MediaUiReceived(ui, "ConnectChannelResult");
        ASSERT_TRUE(result.is_object());
        EXPECT_EQ(result.value("state", ""), "connected") << result.dump();
        // The browser's end must be open too, since send() throws on a data channel that is still
        // connecting.
        ASSERT_TRUE(browser.WaitState("a", "channel", "open"));
        // The handler is installed before the first message goes out, so no acknowledgement can
        // arrive unheard. It passes on 3-byte messages starting with 11 as "ack" events. The key
        // 'a/x' joins the connection's id and the channel's label.
        ASSERT_TRUE(browser.Do({{"op", "eval"}, {"code", BROWSER_EXPECTS_ACKS}})) << browser.LastReply();
        // one piece, two pieces, many pieces
        int sequence = 1;
        // The messages get the sequences 1, 2 and 3. 9 bytes is the smallest message browser_sends
        // can build, with no padding at all; the larger ones must be put together again before
        // they are acknowledged once.
        for (size_t length : {size_t{9}, size_t{1076}, size_t{20000}}) {
            ASSERT_TRUE(browser.Do({{"op", "eval"}, {"code", browser_sends(length, sequence)}})) << browser.LastReply();
            json ack = browser.WaitEvent("ack");
            // Null means that no event came in time. The test stops then, because a late
            // acknowledgement would be taken for the next message's.
            ASSERT_FALSE(ack.is_null()) << "no acknowledgement of " << length << " bytes";
            // The default of -1 can match neither the session nor a sequence, so a missing field
            // fails like a wrong one.
            EXPECT_EQ(ack.value("session", -1), 3);
            EXPECT_EQ(ack.value("sequence", -1), sequence) << length << " bytes";
            sequence++;
        }
        ui.Write(R"({"mt":"ReleaseChannel","channel":"s1","type":"RemoteRtp"})"
                 "\n");
        EXPECT_TRUE(kolt_test::MediaUiReceived(ui, "ReleaseChannelResult").is_object());
    });
}

} // namespace media_browser_test
