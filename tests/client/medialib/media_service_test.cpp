// The media service behind the real webserver, with the web UI as a Python websocket client (app
// login) and media sessions the test scripts: the channel messages and what they ask of the media
// session and the audio manager, the device and tone messages, the paths, and the close of a
// websocket with channels open.
#include "client/medialib/app_client_media_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/app/client_media_options.h"
#include "client/appplatform/appservice/appservice_args.h"
#include "client/audio/silent_audio.h"
#include "client/service/clientsockets.h"
#include "client/service/tlssocket.h"
#include "client/webserver/webserver.h"
#include "tests/support/call_media_fakes.h"
#include "tests/support/loop_driver.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/tls_test_util.h"
#include "tests/support/trace_keeper.h"

namespace media_service_test {

// Given to the service in Serve and to the Python client in Ui; the login succeeds only when both
// are the same.
constexpr const char* PASSWORD = "media-service-password";

// The audio manager over the silent device with scripted channels; it writes down device starts,
// stops and tones.
class TestAudioIo : public ChannelAudioIo<SilentAudioIo> {
public:
    using ChannelAudioIo::ChannelAudioIo;
    // Writes the call down and then passes it on, so the silent device still behaves as usual. A
    // null id is written as "-", since a std::string cannot be built from null.
    void StartDevice(void* context, void* tag, const char* id, int mode) override {
        lines.push_back("StartDevice " + std::string(id ? id : "-") + " " + std::to_string(mode));
        SilentAudioIo::StartDevice(context, tag, id, mode);
    }
    void StopDevice(void* context, const char* id) override {
        lines.push_back("StopDevice " + std::string(id ? id : "-"));
        SilentAudioIo::StopDevice(context, id);
    }
    // Not passed on to the base class: the tones are just recorded. The segments arrive as an
    // untyped pointer to count ToneSegment entries and are copied, so a test can look at them
    // after the caller's array is gone.
    void PlayTone(uint32_t flags, int count, const void* segments) override {
        lines.push_back("PlayTone " + std::to_string(flags) + " " + std::to_string(count));
        const auto* s = static_cast<const ToneSegment*>(segments);
        played.assign(s, s + count);
    }
    // Written by the service's calls on the loop, so the tests read it inside OnLoop.
    std::vector<std::string> lines;
    // Holds the segments of the latest PlayTone call only, since each call replaces the earlier
    // ones.
    std::vector<ToneSegment> played;
};

// The fixture is the user of both the webserver, for its port, and the closing timer. Tests run
// their script through Play on their own thread and start the service with Serve; whatever touches
// the service, the audio manager or a media session goes through OnLoop, and Await bridges the
// time in between.
class MediaService : public ::testing::Test, public UWebserver, public UTimer {
protected:
    // Only the parts that need no running loop are made here. The TLS provider is built over tcp,
    // so tcp comes first. The webserver and service follow in Serve, after a test has had the
    // chance to change the options.
    void SetUp() override {
        Debug::GetInstance();
        TraceKeeper::Start();
        mux.reset(IIoMux::Create(0));
        tcp.reset(CreateTCPSocketProvider());
        tls.reset(CreateTLSSocketProvider(tcp.get()));
        ud.reset(CreateUDSocketProvider());
        pluginProvider.reset(CreateWebserverPluginProvider());
        driver = std::make_unique<LoopDriver>(mux.get());
    }

    // Released by hand, users before what they use: the timer, then the service, the webserver and
    // the providers, and the mux last because the others were made on it.
    void TearDown() override {
        closer.reset();
        service.reset();
        webserver.reset();
        pluginProvider.reset();
        driver.reset();
        ud.reset();
        tls.reset();
        tcp.reset();
        mux.reset();
        TraceKeeper::Stop();
    }

    void WebserverPorts(uint16_t http, uint16_t) override { httpPort = http; }
    void TimerOnTimeout(ITimer*) override {
        // Goes through a copy of the list, because CloseDone takes the session out of
        // provider.live and would upset a loop over the list itself.
        for (ScriptedMedia* m : std::vector<ScriptedMedia*>(provider.live))
            if (m->closeAsked) m->CloseDone();
        // Restarts itself, so closes that are asked for later during the shutdown are completed
        // too.
        closer->Start(5);
    }

    // The script ends the loop; the loop's shutdown stops the service. From the script's end on, the
    // media sessions complete every close asked of them (a websocket may close before or after).
    void Play(std::function<void()> script) {
        // The second function runs when the script has ended. Until then no timer exists, so a
        // test decides itself when a close completes, as SessionEndsAfterItsConnections needs.
        driver->Play(std::move(script), [&] {
            // The function may be called more than once; the timer is made the first time only.
            if (!closer) {
                closer = std::make_unique<ITimer>(mux.get(), this);
                // The first round runs at once, without waiting for the timer. The closer must
                // already be assigned, as the callback restarts it.
                TimerOnTimeout(closer.get());
            }
            return true;
        });
        // There is no service when Serve gave up before making one, and then the earlier failure
        // is the one to report.
        if (service) {
            EXPECT_TRUE(service->Stopped());
        }
    }

    // Runs in two stages, called from the script: the webserver must have its port and its local
    // socket before the service can connect to it.
    void Serve() {
        driver->OnLoop([&] {
            socketPath = root.path() + "/w";
            std::string option = "--webserver=" + socketPath;
            const char* argv[] = {"test", option.c_str(), "--http=0", "--https=0"};
            args.Parse(4, argv);
            webserver = std::make_unique<Webserver>(mux.get(), tcp.get(), tls.get(), ud.get(), &args);
            webserver->SetLocalOnly(true);
            webserver->Start(this);
        });
        ASSERT_TRUE(driver->Await([&] { return httpPort != 0; }));
        driver->OnLoop([&] {
            MediaLibSettings s;
            s.iomux = mux.get();
            s.pluginProvider = pluginProvider.get();
            s.ud = ud.get();
            s.tls = tls.get();
            s.tcp = tcp.get();
            s.password = PASSWORD;
            // Points into the member socketPath, which is declared before the service and so
            // outlives it.
            s.webserver = socketPath.c_str();
            s.logFlags = LOG_APP;
            s.options = &options;
            s.provider = &provider;
            s.certificate = TestPki::Get().Issue("media", "DNS:media.test", true).pem;
            // The service takes ownership of the manager, so the plain pointer is saved before the
            // move; through it the tests read what was recorded.
            auto a = std::make_unique<TestAudioIo>(mux.get());
            audio = a.get();
            s.audio = std::move(a);
            service = std::make_unique<AppClientMediaService>(std::move(s));
        });
        // Without this wait a client could ask for a path that the service has not registered yet.
        ASSERT_TRUE(driver->Await([&] { return service->Listening(); }));
    }

    std::string Url(const std::string& scheme, const std::string& path) {
        return scheme + "://127.0.0.1:" + std::to_string(httpPort) + "/medialib" + path;
    }

    std::unique_ptr<kolt_test::PeerProcess> Ui(const std::string& path) {
        auto ui = std::make_unique<kolt_test::PeerProcess>(
            std::vector<std::string>{"/usr/bin/python3", UI_CLIENT_SCRIPT, Url("ws", path), PASSWORD});
        // Returns after the login, so a test can send its first message straight away.
        EXPECT_EQ(ui->WaitFor("LOGIN "), "LOGIN ok");
        return ui;
    }

    // The status a websocket request on the path gets (101 when it opens), from the answer's first line.
    std::string Opening(const std::string& path) {
        // Speaks the handshake over a bare socket, so the status can be read whether the request
        // is accepted or refused. It prints the second word of the first line: "HTTP/1.1 404 Not
        // Found" gives 404. With -c the arguments start at sys.argv[1], here the port and then the
        // path.
        std::string code = "import socket, sys\n"
                           "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=20)\n"
                           "s.sendall(('GET /medialib%s HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nUpgrade: websocket\\r\\n'\n"
                           "           'Connection: Upgrade\\r\\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\\r\\n'\n"
                           "           'Sec-WebSocket-Version: 13\\r\\n\\r\\n' % sys.argv[2]).encode())\n"
                           "print(s.makefile().readline().split()[1])\n";
        kolt_test::PeerProcess p({"/usr/bin/python3", "-c", code, std::to_string(httpPort), path});
        return p.ReadLine(kolt_test::kWaitLimitMs);
    }

    std::string HttpStatus() {
        // A plain request without an upgrade. urlopen raises an exception for error statuses, so
        // both branches are needed to print the number in either case.
        std::string code = "import sys, urllib.request, urllib.error\n"
                           "try:\n"
                           "    print(urllib.request.urlopen(sys.argv[1], timeout=20).status)\n"
                           "except urllib.error.HTTPError as e:\n"
                           "    print(e.code)\n";
        kolt_test::PeerProcess get({"/usr/bin/python3", "-c", code, Url("http", "/audio")});
        return get.ReadLine(kolt_test::kWaitLimitMs);
    }

    // The client takes one message per line, so the text itself must not contain a line break.
    static void Send(kolt_test::PeerProcess& ui, const std::string& message) { ui.Write(message + "\n"); }

    // The next message that holds the text; empty when the client ended first.
    static std::string Received(kolt_test::PeerProcess& ui, const std::string& text) {
        // Messages that do not match are read and dropped, so a test has to ask for them in the
        // order in which they arrive; one that was passed over cannot be found later.
        for (;;) {
            std::string line = ui.ReadLine(kolt_test::kWaitLimitMs);
            if (line.empty()) return "";
            // "RECV " at the start marks a message from the service; its 5 characters are cut off,
            // leaving the bare JSON.
            if (line.rfind("RECV ", 0) == 0 && line.find(text) != std::string::npos) return line.substr(5);
        }
    }

    // Every message until one holds the text (included).
    static std::vector<std::string> ReceivedUntil(kolt_test::PeerProcess& ui, const std::string& text) {
        // Unlike Received this keeps the messages on the way, for tests that check what was not
        // sent. If the client ends first, the list comes back without the text searched for.
        std::vector<std::string> all;
        for (;;) {
            std::string line = ui.ReadLine(kolt_test::kWaitLimitMs);
            if (line.empty()) return all;
            if (line.rfind("RECV ", 0) != 0) continue;
            all.push_back(line.substr(5));
            if (line.find(text) != std::string::npos) return all;
        }
    }

    // The newest media session of the type, once the service made it.
    ScriptedMedia* Media(int type, unsigned created) {
        // "created" is the number of sessions made so far, counted from 1, and closed ones still
        // count. A test that allocates two channels passes 2 to be sure that both exist before it
        // picks one.
        EXPECT_TRUE(driver->Await([&] { return provider.created >= created; }));
        ScriptedMedia* m = nullptr;
        // The lookup runs on the loop, where sessions come and go.
        driver->OnLoop([&] { m = provider.Session(type); });
        return m;
    }

    kolt_test::TempRoot root;
    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<ClientTCPSocketProvider> tcp;
    std::unique_ptr<ISocketProvider> tls;
    std::unique_ptr<ClientUDSocketProvider> ud;
    std::unique_ptr<IWebserverPluginProvider> pluginProvider;
    std::unique_ptr<LoopDriver> driver;
    AppServiceArgs args;
    std::unique_ptr<Webserver> webserver;
    std::string socketPath;
    uint16_t httpPort = 0;
    // Shared with the service by pointer: a test may set a field before Play, and can read here
    // what the service writes.
    ClientMediaOptions options;
    ScriptedProvider provider;
    // Owned by the service, so usable from Serve until the service has closed its audio.
    TestAudioIo* audio = nullptr;
    std::unique_ptr<AppClientMediaService> service;
    // Null while the script runs; being set marks that the automatic closes have begun.
    std::unique_ptr<ITimer> closer;
};

// Mixes the accepted spellings: "urls" as a string or a list, "pt" as a number or a string. The
// test below expects two of the three stun hosts (not d.test), the turn host without the turns
// one, and two assignments, as the entry without a coder is dropped.
const char* ALLOC =
    R"({"mt":"AllocChannel","channel":"c1","type":"RemoteRtp","iceServers":[{"urls":"stun:a.test"},)"
    R"({"urls":["stun:b.test","turn:c.test","turns:s.test"],"username":"user-c","credential":"secret-c"},)"
    R"({"urls":"stun:d.test"}],"assignments":[{"coder":"OPUS_WB","pt":111},{"coder":"OPUS-NB","pt":"112"},{"pt":1}]})";

// Neither coder carries a "pt", so the payload types the test expects, 109 and 0, come from the
// service. The roles are the peer's, and the service must take the opposite ones.
const char* CONNECT =
    R"({"mt":"ConnectChannel","channel":"c1","type":"RemoteRtp","remoteIceRole":"controlling","remoteDtlsRole":"passive",)"
    R"("channels":{"audio_rtcp_mux":true,"ch":[{"coder":"OPUS-WB","addr":"192.0.2.7","port":4000},{"coder":"G711u"}],)"
    R"("audio_ice":{"usr":"ru","pwd":"rp","fingerprint":"sha-256 00","candidate":[{"type":"HOST","addr":"192.0.2.7","rtp":4000}]}}})";

TEST_F(MediaService, AudioChannelFromAllocationToRelease) {
    Play([&] {
        Serve();
        auto ui = Ui("/audio");
        // Sent before the allocation, because the "pbx" value has to be known when the media
        // session gets its parameters; it turns up there as the proxy.
        Send(*ui, R"({"mt":"Init","pbx":"pbx.test"})");
        Send(*ui, ALLOC);
        ScriptedMedia* media = Media(MEDIA_TYPE_AUDIO, 1);
        ASSERT_TRUE(media);
        // Being created and being initialized are two steps; the parameters below are there only
        // after the second.
        ASSERT_TRUE(driver->Await([&] { return media->initialized; }));
        driver->OnLoop([&] {
            const MediaInitParameters& p = media->parameters;
            EXPECT_EQ(p.stun, "a.test,b.test");
            EXPECT_EQ(p.turn, "c.test");
            EXPECT_EQ(p.turnUsr, "user-c");
            EXPECT_EQ(p.turnPwd, "secret-c");
            // Audio has the 100 ports from 50000 to 50099; the video test sees its range start
            // right after, at 50100.
            EXPECT_EQ(p.portMin, 50000);
            EXPECT_EQ(p.portMax, 50099);
            EXPECT_EQ(p.proxy, "pbx.test");
            EXPECT_TRUE(p.rtcpMux);
            ASSERT_TRUE(p.assignments);
            ASSERT_EQ(p.assignments->size(), 2u);
            // the underscore spelling names no coder here, and still takes its place
            EXPECT_EQ((*p.assignments)[0].coder, 0u);
            EXPECT_EQ((*p.assignments)[0].payloadType, 111u);
            EXPECT_EQ((*p.assignments)[1].coder, MEDIA_CODER_OPUS_NB);
            EXPECT_EQ((*p.assignments)[1].payloadType, 112u);
            MediaConfig local = media->Description(3);
            // One of the three candidates is turned into a loopback address. A peer elsewhere
            // could not reach it, so the result below must not contain it.
            local.ice->candidates[1].address = "127.0.0.1";
            media->Complete(local);
        });
        std::string result = Received(*ui, "AllocChannelResult");
        EXPECT_EQ(result.find("127.0.0.1"), std::string::npos) << result;
        // rfind with position 0 looks for the text at the very start, so the order of the leading
        // fields is checked as well.
        EXPECT_EQ(result.rfind(R"({"mt":"AllocChannelResult","channel":"c1","type":"RemoteRtp","channels":{)"
                               R"("source":"REMOTE","audio_rtcp_mux":true,"audio_ice":{)",
                               0),
                  0u)
            << result;
        // The payload type 112 from the allocation's assignments comes back in the channel's own
        // coder entry.
        EXPECT_NE(result.find(R"("coder":"OPUS_NB","number":7,"xmit":0,"recv":0,"rate":0,"addr":"192.0.2.10",)"
                              R"("port":50000,"mcPort":0,"flags":0,"pt":112})"),
                  std::string::npos)
            << result;

        // a connect of another type finds nothing; one without roles fails
        Send(*ui,
             R"({"mt":"ConnectChannel","channel":"c1","type":"LocalVideoStream","role":"controlling","channels":{}})");
        Send(*ui,
             R"({"mt":"ConnectChannel","channel":"c1","type":"RemoteRtp","remoteIceRole":"controlled","channels":{}})");
        // The connect of the other type was sent first and gets no answer. Had it been answered,
        // its result would be read here and would not match.
        EXPECT_EQ(
            Received(*ui, "ConnectChannelResult"),
            R"({"mt":"ConnectChannelResult","channel":"c1","type":"RemoteRtp","state":"failed","error":"MessageError"})");
        EXPECT_TRUE(TraceKeeper::Has("AppWebsocketMessage No connection for c1 found!"));

        Send(*ui, CONNECT);
        // Exactly one connect: the two refused messages never reached the media session.
        ASSERT_TRUE(driver->Await([&] { return media->connects.size() == 1; }));
        driver->OnLoop([&] {
            const ScriptedMedia::ConnectCall& call = media->connects[0];
            // A peer that is controlling makes this side controlled, and a DTLS-passive peer makes
            // this side the active one that starts the handshake.
            EXPECT_TRUE(call.controlled) << "the peer controls";
            EXPECT_EQ(call.remoteRole, MEDIA_SETUP_PASSIVE);
            EXPECT_EQ(call.localRole, MEDIA_SETUP_ACTIVE);
            ASSERT_EQ(call.remote->codecs.size(), 2u);
            EXPECT_EQ(call.remote->codecs[0].payloadType, 109u);
            EXPECT_EQ(call.remote->codecs[1].payloadType, 0u);
            EXPECT_EQ(call.remote->address, "192.0.2.7");
            // Until this call the connect is pending; the "connected" result is sent in answer to
            // it.
            media->ConnectDone();
        });
        EXPECT_EQ(Received(*ui, "ConnectChannelResult"),
                  R"({"mt":"ConnectChannelResult","channel":"c1","type":"RemoteRtp","state":"connected"})");
        driver->OnLoop([&] {
            // Checked after the result has arrived: by then the audio channel has its coder and is
            // running.
            EXPECT_TRUE(audio->channelLog.Has("SetChannelCoder channel 26 0 20"));
            EXPECT_TRUE(audio->channelLog.Has("audio-channel Start"));
            media->Rtp();
            media->Event(MEDIA_EVENT_ERROR, MEDIA_CODE_NO_DATA, "No RTP data", "RTP");
            media->Statistics(1, 3, 40, 12);
            media->Event(MEDIA_EVENT_PICTURE_LOSS, 0, "");
        });
        EXPECT_EQ(Received(*ui, "RtpRecv"),
                  R"({"mt":"RtpRecv","channel":"c1","type":"audio","src_addr":"198.51.100.7",)"
                  R"("src_port":4000,"ssrc":4660,"pt":0})");
        EXPECT_EQ(Received(*ui, "MediaError"), R"({"mt":"MediaError","channel":"c1","type":"RemoteRtp","code":327681,)"
                                               R"("errorText":"No RTP data","src":"RTP"})");
        EXPECT_EQ(Received(*ui, "MediaStatistics"), R"({"mt":"MediaStatistics","channel":"c1","type":"RemoteRtp",)"
                                                    R"("xmit":true,"loss":3,"jitter":40,"roundTrip":12})");
        driver->OnLoop([&] {
            // The single Rtp() above reached the audio channel once, in addition to the RtpRecv
            // message for the web UI.
            EXPECT_EQ(audio->View()->packets, 1u);
            EXPECT_TRUE(audio->channelLog.Has("audio-channel EventRecv 1"));
        });

        // DTMF with "pt" goes as telephone events only; without, as tones to the peer
        Send(*ui, R"({"mt":"SendDTMF","digits":"12#","pt":101,"feedback":false})");
        // "x" is no DTMF digit and is skipped, so "4x5" plays two tones. The last message has both
        // a "pt" and feedback, so its "6" is sent as an event and also played. That gives four
        // events and the two PlayTone lines checked below.
        Send(*ui, R"({"mt":"SendDTMF","digits":"4x5"})");
        Send(*ui, R"({"mt":"SendDTMF","digits":"6","pt":"101","feedback":true})");
        Send(*ui, R"({"mt":"ReleaseChannel","channel":"c1","type":"RemoteRtp"})");
        // Messages are handled in order, so once the close is asked for, the three DTMF messages
        // before it have been dealt with.
        ASSERT_TRUE(driver->Await([&] { return media->closeAsked; }));
        driver->OnLoop([&] {
            EXPECT_EQ(media->sends, (std::vector<std::string>{"dtmf 1 101", "dtmf 2 101", "dtmf # 101", "dtmf 6 101"}));
            EXPECT_EQ(audio->lines, (std::vector<std::string>{"PlayTone 16 2", "PlayTone 48 1"}));
            // The release is answered after the media session has closed, not when the message
            // arrives.
            media->CloseDone();
        });
        EXPECT_EQ(Received(*ui, "ReleaseChannelResult"),
                  R"({"mt":"ReleaseChannelResult","channel":"c1","type":"RemoteRtp"})");
        driver->OnLoop([&] { EXPECT_TRUE(audio->View()->deleted); });
    });
}

// Candidate lists of 11 or more are cut down; problem reports of other streams stay inside.
TEST_F(MediaService, VideoStreamsAndLongCandidateLists) {
    Play([&] {
        Serve();
        auto ui = Ui("/video");
        Send(*ui, R"({"mt":"AllocChannel","channel":"v1","type":"LocalVideoStream"})");
        Send(*ui, R"({"mt":"AllocChannel","channel":"v2","type":"RemoteRtp"})");
        // Waits for both sessions and takes the newest one, v2. The other live session is then v1.
        ScriptedMedia* remote = Media(MEDIA_TYPE_VIDEO, 2);
        ScriptedMedia* local = nullptr;
        driver->OnLoop([&] {
            for (ScriptedMedia* m : provider.live)
                if (m != remote) local = m;
            EXPECT_EQ(remote->parameters.portMin, 50100);
            // Completes the local stream with 12 candidates; the result below must list 10.
            local->Complete(12);
            local->Event(MEDIA_EVENT_ERROR, MEDIA_CODE_NO_DATA, "No RTP data");
            local->Statistics(0, 1, 2, 3);
            remote->Event(MEDIA_EVENT_ERROR, MEDIA_CODE_LOSS, "loss");
        });
        auto messages = ReceivedUntil(*ui, "MediaError");
        // Two messages in all: the allocation result of v1 and the error of v2. The error and the
        // statistics of the local stream were raised earlier and would stand between them if they
        // were passed on. v2 itself was never completed, so it has no result.
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[1], R"({"mt":"MediaError","channel":"v2","type":"RemoteRtp","code":327682,)"
                               R"("errorText":"loss","src":"RTP"})");
        const std::string& result = messages[0];
        size_t candidates = 0;
        // Each candidate has one "foundation" field, so counting that word counts the candidates.
        // Searching on from at + 1 keeps the same hit from being found again.
        for (size_t at = result.find("\"foundation\""); at != std::string::npos;
             at = result.find("\"foundation\"", at + 1))
            candidates++;
        EXPECT_EQ(candidates, 10u) << result;
        EXPECT_NE(result.find(R"("video_rtcp_mux":true,"video_ice")"), std::string::npos) << result;
        // the camera starts at 352 x 288 when the size is not given
        Send(*ui, R"({"mt":"StartDevice","device":"cam","mode":"Communication"})");
        // Serves as a marker: StartDevice has no answer of its own, but when the result of this
        // later query arrives, the start has been handled.
        Send(*ui, R"({"mt":"QueryDevices","src":"sync"})");
        Received(*ui, "QueryDevicesResult");
        driver->OnLoop([&] {
            const LeastVideoIo::Start& s = service->LeastVideo()->LastStart();
            EXPECT_EQ(s.id, "cam");
            EXPECT_EQ(s.width, 352);
            EXPECT_EQ(s.height, 288);
            EXPECT_EQ(s.mode, 2);
        });
    });
}

TEST_F(MediaService, DevicesAndQueries) {
    Play([&] {
        Serve();
        auto ui = Ui("/audio");
        // A second session that asks for nothing, to show which messages go to the asker and which
        // go to both.
        auto other = Ui("/audio");
        Send(*ui, R"({"mt":"QueryDevices","src":"q1","app":"phone"})");
        const std::string device = R"("device":"Handsfree | Handsfree","type":"Handsfree","capabilities":3,)"
                                   R"("name":"Handsfree | Handsfree")";
        auto first = ReceivedUntil(*ui, "QueryDevicesResult");
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(first.front().rfind(R"({"mt":"AddMediaDevice","src":"q1",)" + device, 0), 0u) << first.front();
        EXPECT_EQ(first.back(), R"({"mt":"QueryDevicesResult","src":"q1"})");
        // the other session hears only the result
        EXPECT_EQ(ReceivedUntil(*other, "QueryDevicesResult"),
                  (std::vector<std::string>{R"({"mt":"QueryDevicesResult","src":"q1"})"}));
        Send(*ui, R"({"mt":"QueryDevices","src":"q1"})");
        ReceivedUntil(*ui, "QueryDevicesResult");
        // Two queries with the same "src" leave one record and not two.
        driver->OnLoop([&] { EXPECT_EQ(service->QueryCount(), 1u) << "the same src reuses the record"; });
        Send(*ui, R"({"mt":"QueryDevices","src":"q2"})");
        EXPECT_EQ(ReceivedUntil(*ui, "QueryDevicesResult").back(), R"({"mt":"QueryDevicesResult","src":"q2"})");
        // The count stays at 1 because the record of q1 had its answer and was removed when q2
        // came; otherwise there would be 2.
        driver->OnLoop([&] { EXPECT_EQ(service->QueryCount(), 1u) << "the answered old record went"; });

        // two starts need two stops
        for (int i = 0; i < 2; i++)
            Send(*ui, R"({"mt":"StartDevice","device":"Handsfree | Handsfree","mode":"Playback"})");
        // One stop more than there were starts. The third finds no started device, leaves a trace
        // and does not reach the audio manager.
        for (int i = 0; i < 3; i++) Send(*ui, R"({"mt":"StopDevice","device":"Handsfree | Handsfree"})");
        Send(*ui, R"({"mt":"QueryDevices","src":"sync"})");
        ReceivedUntil(*ui, "QueryDevicesResult");
        driver->OnLoop([&] {
            std::vector<std::string> starts;
            for (const std::string& l : audio->lines)
                if (l.rfind("St", 0) == 0) starts.push_back(l);
            EXPECT_EQ(starts, (std::vector<std::string>{
                                  "StartDevice Handsfree | Handsfree 1", "StartDevice Handsfree | Handsfree 1",
                                  "StopDevice Handsfree | Handsfree", "StopDevice Handsfree | Handsfree"}));
        });
        // Both starts reach the audio manager, but the trace of a started device appears once.
        EXPECT_EQ(TraceKeeper::With("Started device (Handsfree | Handsfree)").size(), 1u);
        EXPECT_TRUE(TraceKeeper::Has("StopDevice not found Handsfree | Handsfree"));
    });
}

// The client asks for the devices again: every session of the manager hears the whole list; a
// clean refresh first removes what remote providers announced. (A list without a query has no
// result message: a later query of one session marks the end.)
TEST_F(MediaService, RefreshedDevicesReachEverySessionAndACleanRefreshForgetsRemoteOnes) {
    Play([&] {
        Serve();
        auto ui = Ui("/audio");
        auto other = Ui("/audio");
        // the unasked messages: no "src"
        const std::string local = R"({"mt":"AddMediaDevice","device":"Handsfree | Handsfree",)";
        const std::string remote = R"({"mt":"AddMediaDevice","device":"remote-1",)";
        const std::string removed = R"({"mt":"RemoveMediaDevice","device":"remote-1"})";
        auto count = [](const std::vector<std::string>& got, const std::string& prefix) {
            return std::count_if(got.begin(), got.end(), [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
        };
        // Refreshes on the loop and then queries from the first session. Both sessions get the
        // query's result, so both are read up to it, and nothing is left over for the next round.
        auto refresh = [&](bool clean) {
            driver->OnLoop([&] { static_cast<IAppClientMedia&>(*service).RefreshDevices(clean); });
            Send(*ui, R"({"mt":"QueryDevices","src":"end"})");
            return std::vector<std::vector<std::string>>{ReceivedUntil(*ui, "QueryDevicesResult"),
                                                         ReceivedUntil(*other, "QueryDevicesResult")};
        };
        driver->OnLoop([&] {
            audio->RemoteMediaIoDeviceAdded("remote-1", AUDIO_DEVICE_HEADSET, 3, "Remote headset");
            const IAppClientMedia& m = *service;
            EXPECT_EQ(m.AudioDevices(), static_cast<IAudioIo*>(audio));
            EXPECT_EQ(m.VideoDevices(), static_cast<IVideoIo*>(service->Video()));
        });
        // A plain refresh keeps the remote device: each session hears it once, and no removal.
        for (const auto& got : refresh(false)) {
            EXPECT_EQ(count(got, local), 1);
            EXPECT_EQ(count(got, remote), 1);
            EXPECT_EQ(count(got, removed), 0);
        }
        for (const auto& got : refresh(true)) {
            ASSERT_FALSE(got.empty());
            // The removal must come before the new list, so that the web UI forgets the old device
            // before it learns the current ones.
            EXPECT_EQ(got.front(), removed);
            EXPECT_EQ(count(got, local), 1);
            EXPECT_EQ(count(got, remote), 0);
        }
    });
}

// The fields of the media options that belong to the service are written through the client's
// interface.
TEST_F(MediaService, TheClientWritesTheServicesOptionFields) {
    Play([&] {
        Serve();
        driver->OnLoop([&] {
            IAppClientMedia& m = *service;
            EXPECT_FALSE(m.NoPlatformAudio());
            m.SetNoPlatformAudio(true);
            // The options object is the test's own, so the change made through the interface is
            // visible in it directly.
            EXPECT_TRUE(options.noPlatformAudio);
            EXPECT_TRUE(m.NoPlatformAudio());
            // Indexes 0 to 3 land in integer2 to integer5 as 10 to 13. Index 4 has no field, and
            // its value 14 must leave the four others as they are.
            for (unsigned i = 0; i < 5; i++) m.SetOptionValue(i, 10 + i);
            EXPECT_EQ(std::vector<int32_t>({options.integer2, options.integer3, options.integer4, options.integer5}),
                      std::vector<int32_t>({10, 11, 12, 13}));
            m.SetOptionFlag(true);
            EXPECT_TRUE(options.flag6);
        });
    });
}

TEST_F(MediaService, DualTonesLevelsAndGrowth) {
    Play([&] {
        Serve();
        auto ui = Ui("/audio");
        std::string tones;
        // Around the limits of a signed 16-bit level after scaling by 256: -200 gives -51200 and
        // is held at -32768, 127 gives 32512, 128 gives 32768 and is held at 32767, -128 gives
        // exactly -32768.
        const int levels[] = {-200, 127, 128, -128};
        // 17 segments are one more than 16, so the session's tone buffer has to grow; the test
        // expects room for 32 afterwards.
        for (int i = 0; i < 17; i++) {
            if (i) tones += ",";
            // Numbers may also come as strings: "0x32" is read as hexadecimal and gives 50, and
            // "-3" gives -768 after scaling. The frequency 70000 does not fit in 16 bits and is
            // cut to 4464.
            tones += R"({"on":100,"off":"0x32","f0":440,"f1":70000,"p0":)" + std::to_string(levels[i % 4]) +
                     R"(,"p1":"-3"})";
        }
        Send(*ui, R"({"mt":"StartDualTones","loop":true,"peer":true,"both":true,"tones":[)" + tones + "]}");
        // Tones have no answer, so the result of this query shows that they were handled.
        Send(*ui, R"({"mt":"QueryDevices","src":"sync"})");
        ReceivedUntil(*ui, "QueryDevicesResult");
        driver->OnLoop([&] {
            EXPECT_EQ(audio->lines, (std::vector<std::string>{"PlayTone 50 17"}));
            ASSERT_EQ(audio->played.size(), 17u);
            EXPECT_EQ(audio->played[0].level1, -32768);
            EXPECT_EQ(audio->played[1].level1, 32512);
            EXPECT_EQ(audio->played[2].level1, 32767);
            EXPECT_EQ(audio->played[3].level1, -32768);
            EXPECT_EQ(audio->played[0].level2, -768);
            EXPECT_EQ(audio->played[0].offMs, 50);
            EXPECT_EQ(audio->played[0].frequency2, 70000 & 0xffff);
            const AppClientMediaSession* s = service->Sessions().front();
            EXPECT_EQ(s->ToneCapacity(), 32u);
        });
    });
}

TEST_F(MediaService, PathsAndPlainRequests) {
    Play([&] {
        Serve();
        // A normal GET on a path that exists for websockets still gets 404.
        EXPECT_EQ(HttpStatus(), "404");
        EXPECT_EQ(Opening("/elsewhere"), "404");
        // a container path needs the "/" after its id (unavailable: the webserver answers 501)
        EXPECT_EQ(Opening("/appsharing/box"), "501");
        auto sharing = Ui("/appsharing");
        // The part between "/appsharing/" and the next "/" is the container's id, here "box".
        auto container = Ui("/appsharing/box/view");
        driver->OnLoop([&] {
            ASSERT_EQ(service->Sharing()->Containers().size(), 1u);
            EXPECT_EQ(service->Sharing()->Containers()[0].id, "box");
            // The two logged-in clients are the only sessions; the refused requests above left
            // none behind.
            EXPECT_EQ(service->SessionCount(), 2u);
        });
    });
}

// A websocket that closes with two channels open: the session goes after both media sessions have
// closed, and no release result is sent for them.
TEST_F(MediaService, SessionEndsAfterItsConnections) {
    Play([&] {
        Serve();
        auto ui = Ui("/audio");
        Send(*ui, R"({"mt":"AllocChannel","channel":"a","type":"RemoteRtp"})");
        Send(*ui, R"({"mt":"AllocChannel","channel":"b","type":"RemoteRtp"})");
        ASSERT_TRUE(driver->Await([&] { return provider.live.size() == 2; }));
        // To the client an empty line is not a message but the order to close.
        ui->Write("\n"); // closes the websocket
        EXPECT_EQ(ui->WaitFor("CLOSED"), "CLOSED");
        // Both closes must be pending before the first is completed, or the session count would
        // not show that the session waits for the second.
        ASSERT_TRUE(driver->Await([&] { return provider.live[0]->closeAsked && provider.live[1]->closeAsked; }));
        driver->OnLoop([&] {
            provider.live[0]->CloseDone();
            EXPECT_EQ(service->SessionCount(), 1u);
            // The first CloseDone removed its session from the list, so index 0 now means the
            // other one.
            provider.live[0]->CloseDone();
            EXPECT_EQ(service->SessionCount(), 0u);
        });
        EXPECT_FALSE(TraceKeeper::Has("ReleaseChannelResult"));
    });
}

// With phone load set, received RTP stays out of the io channel.
TEST_F(MediaService, PhoneLoadKeepsRtpAway) {
    // Set before Play, so the value is there when Serve hands the options to the service.
    options.phoneLoad = true;
    Play([&] {
        Serve();
        auto ui = Ui("/audio");
        Send(*ui, R"({"mt":"AllocChannel","channel":"c1","type":"RemoteRtp"})");
        ScriptedMedia* media = Media(MEDIA_TYPE_AUDIO, 1);
        ASSERT_TRUE(media);
        driver->OnLoop([&] {
            media->Complete();
            media->Rtp();
            media->Rtp();
        });
        // The web UI still hears of the packets; this message also shows that they were processed
        // before the count is read.
        Received(*ui, "RtpRecv");
        // Zero for two packets, where AudioChannelFromAllocationToRelease counts one for its one
        // packet without this option.
        driver->OnLoop([&] { EXPECT_EQ(audio->View()->packets, 0u); });
    });
}

// A user outside the service (call signaling) holds the audio manager: the shutdown closes the
// others and leaves it open until the last release; then it closes and the service stops.
TEST_F(MediaService, HeldAudioOutlivesTheOtherManagersUntilReleased) {
    Play([&] {
        Serve();
        driver->OnLoop([&] {
            // Holds are counted: two are taken, so two releases are needed. Both come before the
            // shutdown, which would otherwise close the audio manager with the others.
            service->HoldAudio();
            service->HoldAudio();
            service->Shutdown();
        });
        // The video and sharing managers are gone once their pointers are null, while the held
        // audio manager is still there.
        ASSERT_TRUE(driver->Await([&] { return !service->Video() && !service->Sharing(); }));
        driver->OnLoop([&] {
            EXPECT_EQ(service->Audio(), audio);
            service->ReleaseAudio();
        });
        // Waits until the video manager's close is fully done, so that the audio manager's staying
        // open is not just a matter of time.
        ASSERT_TRUE(driver->Await([&] { return TraceKeeper::Has("CloseVideoIoComplete"); }));
        driver->OnLoop([&] {
            EXPECT_EQ(service->Audio(), audio); // one hold is left
            EXPECT_FALSE(TraceKeeper::Has("CloseAudioIoComplete"));
            service->ReleaseAudio();
        });
        // The last release alone completes the shutdown; nothing else is asked of the service
        // after it.
        ASSERT_TRUE(driver->Await([&] { return service->Stopped(); }));
        EXPECT_TRUE(TraceKeeper::Has("CloseAudioIoComplete"));
    });
}

} // namespace media_service_test
