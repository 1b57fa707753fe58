// The web UI's video channel repairs its picture: a RemoteRtp connection of "/video" (the service's
// own user of the video channel) sends the camera through the session's encoder (the shell's real
// coders, in process) to a media session of the test on the link, which asks for key frames with
// RTCP as a receiver that lost a picture does. A full intra request brings a key frame with the next
// camera frame, the same request number again does not, a picture loss indication does; what
// arrived decodes (ffprobe). Periodic key frames are held off on the test clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client/app/client_media_options.h"
#include "client/app/localstorage.h"
#include "client/appplatform/appservice/appservice_args.h"
#include "client/media/media_channel.h"
#include "client/media/media_session.h"
#include "client/medialib/app_client_media_service.h"
#include "client/service/clientsockets.h"
#include "client/service/tlssocket.h"
#include "client/video/video_decoder.h"
#include "client/video/video_encoder.h"
#include "client/video/video_endpoint.h"
#include "client/video/video_io.h"
#include "client/video/vp8_descriptor.h"
#include "client/video/webcam_provider.h"
#include "client/webserver/webserver.h"
#include "tests/support/dtls_context.h"
#include "tests/support/fake_platform.h"
#include "tests/support/files.h"
#include "tests/support/ivf.h"
#include "tests/support/loop_driver.h"
#include "tests/support/media_netns.h"
#include "tests/support/media_recorder.h"
#include "tests/support/medialib_channels.h"
#include "tests/support/peer_process.h"
#include "tests/support/shell_coders.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_instance_log.h"
#include "tests/support/tls_test_util.h"
#include "tests/support/trace_keeper.h"
#include "tests/support/x_client.h"
#include "tests/support/xvfb.h"

namespace media_video_repair_test {

using json = nlohmann::json;
constexpr const char* PASSWORD = "media-video-password";
constexpr int WIDTH = 320, HEIGHT = 240;

// Whether an RTP payload begins a key frame: a VP8 frame's first packet with the key-frame bit
// clear, or an H.264 IDR picture (alone, first in an aggregate, or the start of its fragments).
bool KeyFrameStart(const uint8_t* p, size_t n, bool h264) {
    if (!h264) {
        Vp8Descriptor d;
        return d.Read(p, n) && d.start && d.partition == 0 && d.length < n && !(p[d.length] & 0x01);
    }
    if (n < 2) return false;
    const uint8_t type = p[0] & 0x1F;
    if (type == 28) return (p[1] & 0x80) && (p[1] & 0x1F) == 5;
    if (type == 24) {
        for (size_t at = 1; at + 3 <= n;) {
            const size_t size = size_t(p[at]) << 8 | p[at + 1];
            if ((p[at + 2] & 0x1F) == 5) return true;
            at += 2 + size;
        }
        return false;
    }
    return type == 5;
}

// The far end: a media session of the test's that receives the channel's video, marks each frame
// key or not, and rebuilds the frames with a decoder of ours for ffprobe.
class Peer : public Recorder, public UMediaDecoder {
public:
    struct Frame {
        uint32_t timestamp;
        bool key;
        uint16_t first, last; // sequence numbers of its packets
    };
    explicit Peer(uint32_t coder) : Recorder({coder}), h264(coder == MEDIA_CODER_H264) {}

    void MediaRtpRecvResult(IMedia* m, const uint8_t* p, size_t n, uint32_t ts, int16_t lost, bool marker) override {
        // the packet's own number: the channel's highest, as packets come in order on the link
        const MediaChannel* channel = static_cast<Media*>(m)->ConnectedChannel();
        const auto seq = uint16_t(channel ? channel->Receive().highestSeq : 0);
        if (!inFrame) first = seq;
        inFrame = true;
        if (KeyFrameStart(p, n, h264)) key = true;
        if (decoder) decoder->Recv(p, n, ts, lost, marker);
        if (!marker) return;
        frames.push_back({ts, key, first, seq});
        key = inFrame = false;
    }
    void MediaRtpRecv(IMedia*, const char*, uint16_t, uint32_t s, uint8_t) override { ssrc = s; }
    void DecodeResult(IMediaDecoder*, const uint8_t*, uint32_t, uint32_t, uint32_t, const VideoFormat*) override {}
    void MediaDecoderCloseResult(IMediaDecoder*) override {}

    size_t Keys() const {
        size_t k = 0;
        for (const Frame& f : frames) k += f.key;
        return k;
    }

    const bool h264;
    bool key = false, inFrame = false;
    uint16_t first = 0;
    uint32_t ssrc = 0;
    std::vector<Frame> frames;
    std::unique_ptr<IMediaDecoder> decoder;
    std::vector<Bytes> coded; // the decoder's whole frames
};

// The decoder's coder: its whole frames, kept by the peer.
class Keeper : public IMediaTranscoder {
public:
    explicit Keeper(Peer* peer) : peer(peer) {}
    void Transcode(const uint8_t* f, uint32_t n, uint32_t, uint32_t, int16_t, int, int, int, uint32_t) override {
        peer->coded.emplace_back(f, f + n);
    }
    void Close() override {}

private:
    Peer* peer;
};

// RTCP of the far end, as a receiver sends it (the media channel puts in the SSRCs of full intra
// requests and picture loss indications).
Bytes FullIntraRequest(uint8_t number) {
    return {0x84, 206, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, number, 0, 0, 0};
}
Bytes PictureLoss() {
    return {0x81, 206, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
}
Bytes Nack(uint32_t mediaSsrc, uint16_t id) {
    return {0x81,
            205,
            0,
            3,
            0,
            0,
            0,
            0,
            uint8_t(mediaSsrc >> 24),
            uint8_t(mediaSsrc >> 16),
            uint8_t(mediaSsrc >> 8),
            uint8_t(mediaSsrc),
            uint8_t(id >> 8),
            uint8_t(id),
            0,
            0};
}

// A camera picture: a gradient with a bar that moves with the frame number.
Bytes Picture(int frame) {
    Bytes b(size_t(WIDTH) * HEIGHT * 3 / 2, 128);
    for (int y = 0; y < HEIGHT; y++)
        for (int x = 0; x < WIDTH; x++)
            b[size_t(y) * WIDTH + x] = ((x + frame * 6) % WIDTH) < 24 ? 235 : uint8_t(16 + (x + y) % 200);
    return b;
}

// A window of noise, new noise for every seed in its first rows: pictures that code large, above the
// budget of applications shown as video, or small changes. Changed on the test's thread while
// nothing paints.
uint32_t noiseSeed = 0;
int noiseRows = 1 << 30; // the rows that take the seed
uint32_t Noise(int x, int y) {
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ (y < noiseRows ? noiseSeed * 83492791u : 0);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h & 0xFFFFFF;
}

// The media service behind the real webserver on the test link, with the shell's coders in process
// and one camera "cam"; the web UI's "/video" session, and its channels with far ends of the test's.
class MediaVideo : public UWebserver {
protected:
    void WebserverPorts(uint16_t http, uint16_t) override { httpPort = http; }

    // Runs body beside the loop with the service up and the web UI logged in; the service must have
    // stopped after it.
    void Serve(uint32_t coder, const std::function<void()>& body) {
        Debug::GetInstance();
        TraceKeeper::Start();
        kolt_test::TempRoot root;
        setenv("TABULO_DATA_DIR", root.path().c_str(), 1);
        mux.reset(IIoMux::Create(0));
        std::unique_ptr<ClientTCPSocketProvider> tcp(CreateTCPSocketProvider());
        std::unique_ptr<ISocketProvider> tls(CreateTLSSocketProvider(tcp.get()));
        std::unique_ptr<ClientUDSocketProvider> ud(CreateUDSocketProvider());
        std::unique_ptr<IWebserverPluginProvider> pluginProvider(CreateWebserverPluginProvider());
        ClientMediaOptions options;
        options.noPlatformAudio = true;
        AppServiceArgs args;
        std::unique_ptr<ShellCoders> coders;
        std::unique_ptr<Webserver> webserver;
        context = dtls_test_context("video-peer");
        peer = std::make_unique<Peer>(coder);
        page = std::make_unique<Peer>(coder);
        this->coder = coder;
        const std::string socketPath = root.path() + "/w";
        driver = std::make_unique<LoopDriver>(mux.get());
        driver->Play(
            [&] {
                driver->OnLoop([&] {
                    local_storage_open(mux.get());
                    // no periodic key frame (5 s) nor RTCP report during the test; the encoder's limit
                    // of forced key frames (3 s, as the endpoints' loss window) in 30 ms
                    clock = std::make_unique<TestClock>(mux.get(), 1000, 1, 1000);
                    clock->Stretch(VideoEndpoint::KEY_FRAME_MS, 600000);
                    clock->Stretch(VideoEncoderVPX::KEY_FRAME_LIMIT_MS, 30);
                    coders = std::make_unique<ShellCoders>(mux.get());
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
                    s.tcp = tcp.get();
                    s.tls = tls.get();
                    s.password = PASSWORD;
                    s.webserver = socketPath.c_str();
                    s.logFlags = LOG_VIDEO;
                    s.options = &options;
                    s.provider = &provider;
                    s.app = &platform;
                    s.certificate = TestPki::Get().Issue("medialib", "DNS:medialib.test", true).pem;
                    service = std::make_unique<AppClientMediaService>(std::move(s));
                    // the shell's coders in process; the shell lists one camera
                    video = dynamic_cast<VideoIo*>(service->Video());
                    ASSERT_NE(video, nullptr);
                    video->SetTranscoderMaker(coders->Maker());
                    webcam_event_added("cam", true, 0, "(nil)", "Camera");
                    webcam_event_query_result("(nil)");
                });
                ASSERT_TRUE(driver->Await([&] { return service->Listening(); }));
                ui = std::make_unique<kolt_test::PeerProcess>(std::vector<std::string>{
                    "/usr/bin/python3", MEDIAUI_SCRIPT,
                    "ws://127.0.0.1:" + std::to_string(httpPort) + "/medialib/video", PASSWORD});
                ASSERT_EQ(ui->WaitFor("LOGIN "), "LOGIN ok");
                {
                    SessionOnLoop releasePage(*driver, *page, pageMedia);
                    SessionOnLoop release(*driver, *peer, media);
                    body();
                }
                ui.reset();
            },
            [] { return true; }, 4 * kolt_test::kWaitLimitMs);
        EXPECT_TRUE(service && service->Stopped());
        if (::testing::Test::HasFailure()) TraceKeeper::Print();
        service.reset();
        webserver.reset();
        coders.reset();
        clock.reset();
        driver.reset();
        local_storage_close();
        unsetenv("TABULO_DATA_DIR");
        TraceKeeper::Stop();
    }

    void Write(const json& message) { ui->Write(message.dump() + "\n"); }

    // A channel of the web UI's and its far end, a session of the test's with the one coder.
    ::testing::AssertionResult Open(Peer& far, std::unique_ptr<IMedia>& session,
                                    std::vector<CodecAssignments>& assigned, const std::string& channel,
                                    const std::string& type) {
        Write({{"mt", "AllocChannel"}, {"channel", channel}, {"type", type}});
        json offer = kolt_test::MediaUiReceived(*ui, "AllocChannelResult");
        if (!offer.is_object()) return ::testing::AssertionFailure() << "no offer";
        MediaConfig ours = kolt_test::ReadChannels(offer["channels"], MEDIA_KIND_VIDEO);
        std::erase_if(ours.codecs, [&](const Codec& c) { return c.coder != coder; });
        if (!ours.ice || ours.ice->candidates.empty() || ours.codecs.empty())
            return ::testing::AssertionFailure() << offer.dump();
        assigned = {{coder, ours.codecs[0].payloadType}};
        driver->OnLoop([&] {
            session.reset(provider.CreateMedia(mux.get(), &far, &peerLog, MEDIA_TYPE_VIDEO));
            MediaInitParameters p;
            p.portMin = 1024;
            p.portMax = 65535;
            p.assignments = &assigned;
            p.rtcpMux = true;
            p.mediaType = MEDIA_TYPE_VIDEO;
            p.socketContext = context.get();
            p.excludeInterfaces = "lo";
            session->Initialize(p);
        });
        if (!driver->Await([&] { return far.completed == 1; })) return ::testing::AssertionFailure();
        MediaConfig theirs;
        driver->OnLoop([&] {
            theirs = far.config;
            session->Connect(std::make_unique<MediaConfig>(ours), true, MEDIA_SETUP_ACTIVE, MEDIA_SETUP_PASSIVE);
        });
        Write({{"mt", "ConnectChannel"},
               {"channel", channel},
               {"type", type},
               {"remoteIceRole", "controlled"},
               {"remoteDtlsRole", "passive"},
               {"channels", kolt_test::WriteChannels(theirs, MEDIA_KIND_VIDEO)}});
        json result = kolt_test::MediaUiReceived(*ui, "ConnectChannelResult");
        if (result.is_null() || result.value("state", "") != "connected")
            return ::testing::AssertionFailure() << (result.is_null() ? "" : result.dump());
        if (!driver->Await([&] { return far.results.size() == 1 && !far.results[0]; }))
            return ::testing::AssertionFailure() << "the far end did not connect";
        return ::testing::AssertionSuccess();
    }

    // The call's channel "v1" and its far end, whose decoder rebuilds what arrives.
    ::testing::AssertionResult OpenCall() {
        driver->OnLoop([&] {
            peer->decoder = IMediaDecoder::Create(
                peer.get(), &peerLog, coder == MEDIA_CODER_H264 ? VIDEO_CODER_H264 : VIDEO_CODER_VP8,
                [this](UMediaTranscoder*, int, int) { return std::make_unique<Keeper>(peer.get()); });
        });
        return Open(*peer, media, table, "v1", "RemoteRtp");
    }

    void Release(const std::string& channel, const std::string& type) {
        Write({{"mt", "ReleaseChannel"}, {"channel", channel}, {"type", type}});
        EXPECT_TRUE(kolt_test::MediaUiReceived(*ui, "ReleaseChannelResult").is_object());
    }

    // The far end sends RTCP; the channel has taken `count` events of the kind.
    void SendRtcp(const Bytes& rtcp) {
        driver->OnLoop([&] { media->RtcpSend(rtcp.data(), rtcp.size()); });
    }
    bool Processed(int event, size_t count) {
        return driver->Await(
            [&] { return TraceKeeper::With("EventRecv (event=" + std::to_string(event) + ")").size() >= count; });
    }
    // The far end's frames so far.
    std::vector<Peer::Frame> Frames() {
        std::vector<Peer::Frame> f;
        driver->OnLoop([&] { f = peer->frames; });
        return f;
    }
    // Once `count` frames have arrived: whether the last one was a key frame (-1: none came).
    int FrameAt(size_t count) {
        if (!driver->Await([&] { return peer->frames.size() >= count; })) return -1;
        return Frames()[count - 1].key;
    }

    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<LoopDriver> driver;
    std::unique_ptr<TestClock> clock;
    VideoEndpointFactory endpoints;
    MediaProvider provider{&endpoints};
    RecordingPlatform platform;
    std::unique_ptr<AppClientMediaService> service;
    VideoIo* video = nullptr;
    std::unique_ptr<SSLSocketContext> context;
    TestInstanceLog peerLog;
    uint32_t coder = MEDIA_CODER_VP8;
    std::unique_ptr<Peer> peer, page; // the call's far end, the page's own stream
    std::unique_ptr<IMedia> media, pageMedia;
    std::vector<CodecAssignments> table, pageTable;
    std::unique_ptr<kolt_test::PeerProcess> ui;
    uint16_t httpPort = 0;
};

struct Case {
    const char* name;
    uint32_t coder;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class MediaVideoRepair : public ::testing::TestWithParam<Case>, public MediaVideo {};

TEST_P(MediaVideoRepair, KeyFrameRequestsOfTheFarEndBringKeyFrames) {
    const Case& k = GetParam();
    const bool h264 = k.coder == MEDIA_CODER_H264;
    MediaNetNs ns;
    REQUIRE_MEDIA_NETNS(ns);
    int camera = 0;
    Serve(k.coder, [&] {
        // the page's own stream of the camera, then the camera, then the call
        ASSERT_TRUE(Open(*page, pageMedia, pageTable, "local", "LocalVideoStream"));
        Write({{"mt", "StartDevice"}, {"device", "cam"}, {"width", WIDTH}, {"height", HEIGHT}});
        ASSERT_TRUE(driver->Await([&] { return !platform.With("StartWebcam").empty(); }));
        ASSERT_TRUE(OpenCall());
        // One camera frame at a time, each once the previous one arrived; whether it was a key frame.
        auto next = [&]() -> int {
            size_t before = 0;
            driver->OnLoop([&] {
                before = peer->frames.size();
                const Bytes b = Picture(camera);
                webcam_event_sample("cam", 3000 * camera, uint32_t(b.size()), b.data(), WIDTH, HEIGHT, WIDTH,
                                    int(VIDEO_PIXEL_I420));
                camera++;
            });
            return FrameAt(before + 1);
        };
        // The VP8 encoder's limit of forced key frames has run out: its timer (a member of the
        // session's encoder) does not run.
        auto limitOver = [&] {
            return driver->Await([&] {
                const IMediaEncoder* encoder = video->Session() ? video->Session()->primary.get() : nullptr;
                const auto* at = reinterpret_cast<const char*>(dynamic_cast<const VideoEncoderVPX*>(encoder));
                if (!at) return true;
                for (const auto& [timer, ms] : clock->Starts()) {
                    const auto* t = reinterpret_cast<const char*>(timer);
                    if (ms == VideoEncoderVPX::KEY_FRAME_LIMIT_MS && t >= at && t < at + sizeof(VideoEncoderVPX) &&
                        timer->IsRunning())
                        return false;
                }
                return true;
            });
        };
        // Delta frames come and no forced key frame waits in the limit.
        auto settled = [&] {
            for (int quiet = 0; quiet < 3;) {
                int key = next();
                if (key < 0) return false;
                quiet = key ? 0 : quiet + 1;
            }
            return limitOver();
        };
        // the first key frame, the one after the channel's first second; then delta frames
        ASSERT_EQ(next(), 1) << "the first frame is a key frame";
        ASSERT_TRUE(driver->Await([&] {
            const std::vector<unsigned> d = clock->Delays(&video->KeyFrameTimer());
            return !d.empty() && d.back() == 5000;
        }));
        ASSERT_TRUE(settled());
        size_t keysBefore = 0;
        driver->OnLoop([&] { keysBefore = peer->Keys(); });
        // a full intra request: the next frame is a key frame
        SendRtcp(FullIntraRequest(7));
        ASSERT_TRUE(Processed(0, 1));
        EXPECT_EQ(next(), 1) << "a full intra request brings a key frame";
        ASSERT_TRUE(settled());
        // the same request again, then a NACK of a delta frame's packet (which asks for nothing)
        // behind it: once the NACK reached the channel, the repeated request had been seen
        SendRtcp(FullIntraRequest(7));
        uint32_t ssrc = 0;
        driver->OnLoop([&] { ssrc = peer->ssrc; });
        SendRtcp(Nack(ssrc, Frames().back().first));
        ASSERT_TRUE(Processed(3, 1));
        EXPECT_EQ(TraceKeeper::With("EventRecv (event=0)").size(), 1u);
        for (int i = 0; i < 3; i++) EXPECT_EQ(next(), 0) << "a repeated request number brings no key frame";
        // a picture loss indication: the next frame is a key frame
        SendRtcp(PictureLoss());
        ASSERT_TRUE(Processed(1, 1));
        EXPECT_EQ(next(), 1) << "a picture loss indication brings a key frame";
        // a new request number counts again
        ASSERT_TRUE(settled());
        SendRtcp(FullIntraRequest(8));
        ASSERT_TRUE(Processed(0, 2));
        EXPECT_EQ(next(), 1) << "a new request number brings a key frame";
        ASSERT_TRUE(settled());
        driver->OnLoop([&] { EXPECT_EQ(peer->Keys(), keysBefore + 3); });
        Release("v1", "RemoteRtp");
        Release("local", "LocalVideoStream");
    });
    ASSERT_GE(peer->coded.size(), 10u);
    EXPECT_EQ(kolt_test::ProbeSize(peer->coded, h264, WIDTH, HEIGHT), std::make_pair(WIDTH, HEIGHT))
        << "what arrived decodes";
}

INSTANTIATE_TEST_SUITE_P(Coders, MediaVideoRepair,
                         ::testing::Values(Case{"VP8", MEDIA_CODER_VP8}, Case{"H264", MEDIA_CODER_H264}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

class MediaVideoSharing : public ::testing::Test, public MediaVideo {};

// A window of Xvfb shown as video on the call (the web UI subscribes to the applications and shares
// it). While new noise is drawn for every capture, most captures are dropped: each frame is far
// above the budget of a second. Then, with small changes, a NACK for a packet of a delta frame brings
// no key frame, one for a packet of the key frame does.
TEST_F(MediaVideoSharing, BudgetAndNackRepairOfAnApplicationShownAsVideo) {
    MediaNetNs ns;
    REQUIRE_MEDIA_NETNS(ns);
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.Running());
    kolt_test::XClient client(xvfb.Name());
    ASSERT_NE(client.d, nullptr);
    const Window window = client.Make(0, 0, 640, 480, Noise, "Editor", "noise.txt");
    client.Map(window);
    setenv("DISPLAY", xvfb.Name().c_str(), 1);
    Serve(MEDIA_CODER_VP8, [&] {
        ASSERT_TRUE(OpenCall());
        Write({{"mt", "SubscribeApplications"}});
        // the one window of the display (the names come encrypted)
        json id;
        while (id.is_null()) {
            json added = kolt_test::MediaUiReceived(*ui, "AddAppSharingApplication");
            ASSERT_TRUE(added.is_object());
            if (!added.value("desktop", true)) id = added["id"];
        }
        Write({{"mt", "ShareApplication"}, {"id", id}});
        ASSERT_EQ(FrameAt(1), 1) << "the first frame is a key frame";
        // The window drawn anew once more for each of `count` captures (the image buffer sends a
        // picture only when something changed), or until `done` holds.
        auto captures = [] { return TraceKeeper::With("::ImageBufferSample appId=").size(); };
        auto paint = [&](int count, const std::function<bool()>& done) {
            for (int i = 0; i < count && !done(); i++) {
                const size_t before = captures();
                noiseSeed++;
                client.Paint(window);
                if (!driver->Await([&] { return captures() > before; })) return false;
            }
            return true;
        };
        // new noise for each of 20 captures, as the image buffer stamps them; the frames coded are
        // those the channel's endpoint puts into packets
        auto coded = [] { return TraceKeeper::With("::SendVp8 len=").size(); };
        const size_t codedFrom = coded(), capturesFrom = captures();
        ASSERT_TRUE(paint(20, [] { return false; }));
        const size_t captured = captures() - capturesFrom, sent = coded() - codedFrom;
        EXPECT_LE(sent * 2, captured) << "frames above the budget are dropped: " << sent << " of " << captured
                                      << " captures coded";
        // small changes from now on: small frames, which the budget lets through once the large
        // ones have left the last second
        noiseRows = 4;
        const size_t small = Frames().size();
        ASSERT_TRUE(paint(40, [&] { return Frames().size() >= small + 4; }));
        uint32_t ssrc = 0;
        driver->OnLoop([&] { ssrc = peer->ssrc; });
        std::vector<Peer::Frame> f = Frames();
        ASSERT_GE(f.size(), small + 4);
        const size_t keys = std::count_if(f.begin(), f.end(), [](const Peer::Frame& e) { return e.key; });
        ASSERT_EQ(keys, 1u) << "the first frame is the only key frame so far";
        // a NACK for a packet of a delta frame
        SendRtcp(Nack(ssrc, f.back().first));
        ASSERT_TRUE(Processed(3, 1));
        const size_t after = Frames().size();
        ASSERT_TRUE(paint(40, [&] { return Frames().size() >= after + 4; }));
        driver->OnLoop([&] { EXPECT_EQ(peer->Keys(), 1u) << "a delta frame's NACK asks for nothing"; });
        // a NACK for the key frame's first packet
        SendRtcp(Nack(ssrc, f[0].first));
        ASSERT_TRUE(Processed(3, 2));
        ASSERT_TRUE(paint(40, [&] {
            size_t k = 0;
            driver->OnLoop([&] { k = peer->Keys(); });
            return k > 1;
        }));
        driver->OnLoop([&] { EXPECT_EQ(peer->Keys(), 2u) << "a key frame's NACK brings a new key frame"; });
        Write({{"mt", "UnshareApplication"}, {"id", id}});
        Release("v1", "RemoteRtp");
    });
    unsetenv("DISPLAY");
}

} // namespace media_video_repair_test
