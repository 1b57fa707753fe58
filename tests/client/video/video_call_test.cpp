// The local video session, the video channels and their routing: camera frames through the
// session's encoders (the shell's real coders, in process) into channels, timestamps and
// statistics of what a channel sends, conferences with the mixed picture, a call carrying the
// camera over RTP between two media sessions, and a video call with the browser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "client/app/localstorage.h"
#include "client/core/debug.h"
#include "client/media/media_session.h"
#include "client/video/video_endpoint.h"
#include "client/video/video_io.h"
#include "client/video/video_io_channel.h"
#include "client/video/vp8_descriptor.h"
#include "tests/support/dtls_context.h"
#include "tests/support/fake_platform.h"
#include "tests/support/files.h"
#include "tests/support/ivf.h"
#include "tests/support/loop_driver.h"
#include "tests/support/media_netns.h"
#include "tests/support/media_recorder.h"
#include "tests/support/sdp_media_config.h"
#include "tests/support/shell_coders.h"
#include "tests/support/task_loop.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_instance_log.h"
#include "tests/support/trace_keeper.h"
#include "tests/support/webrtc_peer.h"

namespace video_call_test {

using Bytes = std::vector<uint8_t>;

// A camera picture: four coloured quadrants (Y, U, V per quadrant) and a moving bar, I420 at stride.
Bytes Quadrants(int w, int h, int stride, int frame) {
    static const uint8_t colours[4][3] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {210, 16, 146}};
    Bytes b(size_t(stride) * h * 3 / 2, 0);
    uint8_t* u = b.data() + size_t(stride) * h;
    uint8_t* v = u + size_t(stride / 2) * (h / 2);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const int q = (y >= h / 2) * 2 + (x >= w / 2);
            const bool bar = ((x + frame * 8) % w) < 16;
            b[size_t(y) * stride + x] = bar ? 235 : colours[q][0];
            if (y % 2 == 0 && x % 2 == 0) {
                u[size_t(y / 2) * (stride / 2) + x / 2] = colours[q][1];
                v[size_t(y / 2) * (stride / 2) + x / 2] = colours[q][2];
            }
        }
    return b;
}

VideoFormat I420Format(uint32_t w, uint32_t h, uint32_t stride, uint32_t length) {
    VideoFormat f;
    f.codedWidth = f.width = w;
    f.codedHeight = f.height = h;
    f.stride = stride;
    f.frameSize = length;
    f.pixelFormat = VIDEO_PIXEL_I420;
    f.bitRateKbps = 350;
    f.bitRate = 350000;
    f.fpsNumerator = 10;
    f.fpsDenominator = 1;
    return f;
}

using Decoded = kolt_test::DecodedVp8;
using kolt_test::FfmpegDecode;

// PSNR of a luma window of a decoded picture against a reference plane.
double Psnr(const uint8_t* a, int aStride, const uint8_t* b, int bStride, int w, int h) {
    double se = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const double d = double(a[size_t(y) * aStride + x]) - double(b[size_t(y) * bStride + x]);
            se += d * d;
        }
    const double mse = se / (double(w) * h);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A channel's user: what the channel sends, forwards and asks for.
class ChannelUser : public UMediaIoChannel {
public:
    struct Packet {
        Bytes payload;
        uint32_t timestamp;
        int16_t difference;
        bool marker;
        bool forwarded;
    };
    void MediaIoRtpSend(const uint8_t* p, size_t n, uint32_t ts, uint32_t value, int kind) override {
        sent.push_back({Bytes(p, p + n), ts, 0, true, false});
        values.push_back(int(value) * 10 + kind);
        if (media) media->RtpSend(p, n, ts, value, false);
    }
    void MediaIoRtpForward(const uint8_t* p, size_t n, uint32_t ts, int16_t d, bool marker, int) override {
        sent.push_back({Bytes(p, p + n), ts, d, marker, true});
    }
    void MediaIoRtcpSend(const uint8_t*, size_t, int) override {}
    void MediaIoCloseComplete(IMediaIoChannel* c) override { closed.push_back(c); }
    void MediaIoSendFIR() override { firs++; }

    IMedia* media = nullptr;
    std::vector<Packet> sent;
    std::vector<int> values;
    std::vector<IMediaIoChannel*> closed;
    int firs = 0;
};

class VideoCallTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TABULO_DATA_DIR", folder.path.c_str(), 1);
        mux.reset(IIoMux::Create(0));
        driver = std::make_unique<LoopDriver>(mux.get());
        local_storage_open(mux.get());
        log.logFlags = LOG_VIDEO;
    }
    void TearDown() override {
        channels.clear();
        io.reset();
        coders.reset();
        clock.reset();
        local_storage_close();
        driver.reset();
        mux.reset();
        unsetenv("TABULO_DATA_DIR");
    }
    // Loop thread: the manager with the in-process coders, a camera "cam" known to it; timers of 1 to
    // 5 s run `factor` times faster.
    void Make(bool hd = false, unsigned factor = 50) {
        clock = std::make_unique<TestClock>(mux.get(), 1000, factor, 5000);
        coders = std::make_unique<ShellCoders>(mux.get());
        io = std::make_unique<VideoIo>(mux.get(), &platform, &log, hd);
        io->SetTranscoderMaker(coders->Maker());
        io->SetWallClock([this] { return now; });
        io->QueryDevices(nullptr);
        webcam_event_added("cam", true, 0, "(nil)", "Camera");
        webcam_event_added("cam2", false, 0, "(nil)", "Other camera");
        webcam_event_query_result("(nil)");
    }
    VideoIoChannel* Channel(ChannelUser& user, const char* id, uint32_t coder, int type, void* context = nullptr) {
        channels.push_back(io->CreateChannel(&user));
        auto* c = static_cast<VideoIoChannel*>(channels.back().get());
        c->Initialize(context, id, coder, type, 0);
        c->Start();
        return c;
    }
    // The camera's frame i, as the shell hands it to the core.
    void Frame(int i, int w = 640, int h = 480, const char* id = "cam") {
        const Bytes b = Quadrants(w, h, w, i);
        webcam_event_sample(id, 9000 * i, uint32_t(b.size()), b.data(), w, h, w, int(VIDEO_PIXEL_I420));
    }
    void OnLoop(std::function<void()> fn) { driver->OnLoop(std::move(fn)); }
    bool Await(std::function<bool()> pred) { return driver->Await(std::move(pred)); }

    TempFolder folder;
    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<LoopDriver> driver;
    std::unique_ptr<TestClock> clock;
    std::unique_ptr<ShellCoders> coders;
    TestInstanceLog log;
    RecordingPlatform platform;
    std::unique_ptr<VideoIo> io;
    std::vector<std::unique_ptr<IVideoIoChannel>> channels;
    uint64_t now = 1000000;
};

// A channel stamps what it sends from the wall clock (90 per ms, a counter within one ms), a
// packet forwarded from a local webcam stream after a frame of its own gets a fresh stamp and one
// more sequence step, later ones keep the stamp until a marker; statistics every 1024 packets.
TEST_F(VideoCallTest, ChannelStampsForwardsAndCounts) {
    TraceKeeper::Start();
    ChannelUser user, webcamUser;
    driver->Play([&] {
        OnLoop([&] {
            Make();
            VideoIoChannel* c = Channel(user, "a", MEDIA_CODER_VP8, VIDEO_CHANNEL_REMOTE_RTP);
            const uint8_t p[3] = {1, 2, 3};
            c->VideoSample(p, 3, 0, 0, VIDEO_KIND_CAMERA);
            c->VideoSample(p, 3, 0, 0, VIDEO_KIND_CAMERA);
            now += 1;
            c->VideoSample(p, 3, 0, 0, VIDEO_KIND_CAMERA);
            ASSERT_EQ(user.sent.size(), 3u);
            const uint32_t t = uint32_t(1000000u * 90u);
            EXPECT_EQ(user.sent[0].timestamp, t);
            EXPECT_EQ(user.sent[1].timestamp, t + 1) << "same millisecond: the counter is added";
            EXPECT_EQ(user.sent[2].timestamp, t + 90) << "a new millisecond restarts the counter";
            EXPECT_EQ(user.values[0], 11) << "camera frames: value and kind 1";
            user.sent.clear();
            // forwarded packets of a local webcam stream: (timestamp, difference, marker) each
            struct Case {
                uint32_t ts;
                int16_t difference;
                bool marker;
                uint64_t clockStep;
                uint32_t wantTs; // offset from the clock at the first packet
                int16_t wantDifference;
            };
            const Case cases[] = {
                {5000, 0, false, 1, 0, 1},   // after a sent frame: a fresh stamp and one step more
                {5000, 0, false, 1, 0, 0},   // within the frame: the stamp kept
                {5000, 2, true, 1, 0, 2},    // the marker ends the frame, stamp kept
                {8000, 0, false, 1, 270, 0}, // the next frame gets a stamp of its own, no extra step
            };
            const uint32_t base = uint32_t((now + 1) * 90);
            for (const Case& k : cases) {
                now += k.clockStep;
                c->ForwardRtp(p, 3, k.ts, k.difference, k.marker, VIDEO_CHANNEL_LOCAL_WEBCAM_STREAM);
            }
            ASSERT_EQ(user.sent.size(), 4u);
            for (size_t i = 0; i < 4; i++) {
                EXPECT_EQ(user.sent[i].timestamp, base + cases[i].wantTs) << i;
                EXPECT_EQ(user.sent[i].difference, cases[i].wantDifference) << i;
                EXPECT_EQ(user.sent[i].marker, cases[i].marker) << i;
            }
            // from any other source the packet goes on as it came
            c->ForwardRtp(p, 3, 7777, 5, true, VIDEO_CHANNEL_REMOTE_RTP);
            EXPECT_EQ(user.sent.back().timestamp, 7777u);
            EXPECT_EQ(user.sent.back().difference, 5);

            // statistics: the line comes with the 1025th packet, not the 1024th
            VideoIoChannel* counted = Channel(webcamUser, "b", MEDIA_CODER_VP8, VIDEO_CHANNEL_REMOTE_RTP);
            const Bytes payload(100, 0);
            TraceKeeper::Clear();
            for (int i = 0; i < 1024; i++) {
                now += 1;
                counted->VideoSample(payload.data(), 100, 0, 0, VIDEO_KIND_CAMERA);
            }
            EXPECT_TRUE(TraceKeeper::With("tx-samples").empty());
            now += 1;
            counted->VideoSample(payload.data(), 100, 0, 0, VIDEO_KIND_CAMERA);
            const auto lines = TraceKeeper::With("tx-samples");
            ASSERT_EQ(lines.size(), 1u);
            // 1024 × 154 bytes in 1024 ms: 1232 kbit/s
            EXPECT_NE(lines[0].find("tx-samples:1024 Bytes: 157696-157696 tDiff: 1024-1024 msec BitRate: 1232-1232"),
                      std::string::npos)
                << lines[0];
            // received packets in one burst within one millisecond: an empty period reports 0
            TraceKeeper::Clear();
            for (int i = 0; i < 1025; i++) counted->RtpRecv(payload.data(), 100, 0, 0, true);
            const auto rx = TraceKeeper::With("rx-samples");
            ASSERT_EQ(rx.size(), 1u);
            EXPECT_NE(rx[0].find("tDiff: 0-0 msec BitRate: 0-0 kbps"), std::string::npos) << rx[0];
        });
    });
    TraceKeeper::Stop();
}

// Initialize with the same coder leaves an opened channel alone; a RemoteRtp H.264 channel asks for
// the remote encoder, which waits for a camera, and a later camera makes it beside the primary.
TEST_F(VideoCallTest, RemoteH264ChannelAsksForTheSecondEncoder) {
    ChannelUser user;
    driver->Play([&] {
        OnLoop([&] {
            Make();
            VideoIoChannel* c = Channel(user, "a", MEDIA_CODER_H264, VIDEO_CHANNEL_REMOTE_RTP);
            EXPECT_TRUE(c->HasDecoder());
            EXPECT_TRUE(io->RemoteVideoRequested()) << "no local video yet: the coder is remembered";
            EXPECT_FALSE(io->Session());
            c->Initialize(nullptr, "other", MEDIA_CODER_H264, VIDEO_CHANNEL_REMOTE_VIDEO_STREAM, 0);
            EXPECT_EQ(c->ChannelId(), "a") << "same coder on an opened channel: nothing changes";
            EXPECT_EQ(c->Type(), VIDEO_CHANNEL_REMOTE_RTP);
            // the local stream's encoder first, then the camera
            io->StartLocalVideoEncoder(nullptr, "local", MEDIA_CODER_VP8, 0);
            ASSERT_TRUE(io->Session());
            EXPECT_FALSE(io->Session()->primary) << "no camera runs";
            DeviceRequester app{"phone"};
            EXPECT_STREQ(io->StartVideoDeviceId(nullptr, &app, "cam", 640, 480, 0), "cam");
            ASSERT_TRUE(io->Session()->primary);
            EXPECT_EQ(io->Session()->primary->GetCoder(), VIDEO_CODER_VP8);
            ASSERT_TRUE(io->Session()->second);
            EXPECT_EQ(io->Session()->second->GetCoder(), VIDEO_CODER_H264);
            EXPECT_EQ(io->Session()->remoteCoder, int(MEDIA_CODER_H264));
        });
    });
}

// StopLocalVideoEncoder stops every running camera, one started for another application too, and
// the key-frame timer runs 1000 ms after a channel opens, then every 5000 ms while a session lives.
TEST_F(VideoCallTest, StopStopsEveryCameraAndKeyFramesFollowTheTimer) {
    ChannelUser user;
    driver->Play([&] {
        OnLoop([&] {
            Make();
            io->StartLocalVideoEncoder(nullptr, "local", MEDIA_CODER_VP8, 0);
            DeviceRequester other{"other"};
            io->StartVideoDeviceId(nullptr, &other, "cam2", 640, 480, 0);
            Channel(user, "a", MEDIA_CODER_VP8, VIDEO_CHANNEL_REMOTE_RTP);
            platform.calls.clear();
        });
        ASSERT_TRUE(Await([&] { return clock->Delays(&io->KeyFrameTimer()).size() >= 3; }));
        OnLoop([&] {
            const auto delays = clock->Delays(&io->KeyFrameTimer());
            EXPECT_EQ(delays[0], 1000u);
            EXPECT_EQ(delays[1], 5000u);
            io->StopLocalVideoEncoder(nullptr, "local", MEDIA_CODER_VP8);
            EXPECT_FALSE(io->Session());
            EXPECT_EQ(platform.With("StopWebcam").size(), 1u);
            EXPECT_NE(platform.With("StopWebcam")[0].find("cam2"), std::string::npos);
            channels.clear();
        });
    });
}

// Two RemoteRtp channels form a conference, closing one dissolves it; priority for one makes the
// other stop mixing the camera picture, and its own packets are forwarded.
TEST_F(VideoCallTest, ConferenceFormsAndDissolvesAndPriorityStopsMixing) {
    TraceKeeper::Start();
    ChannelUser a, b;
    driver->Play([&] {
        VideoIoChannel *ca = nullptr, *cb = nullptr;
        OnLoop([&] {
            Make();
            io->StartLocalVideoEncoder(nullptr, "local", MEDIA_CODER_VP8, 0);
            DeviceRequester app{"phone"};
            io->StartVideoDeviceId(nullptr, &app, "cam", 320, 240, 0);
            ca = Channel(a, "a", MEDIA_CODER_VP8, VIDEO_CHANNEL_REMOTE_RTP);
            EXPECT_FALSE(ca->conference);
            cb = Channel(b, "b", MEDIA_CODER_VP8, VIDEO_CHANNEL_REMOTE_RTP);
            EXPECT_TRUE(ca->conference);
            EXPECT_TRUE(cb->conference);
            Frame(0, 320, 240);
            EXPECT_TRUE(ca->HasEncoder()) << "the camera is mixed for each party";
            EXPECT_TRUE(cb->HasEncoder());
            // with a camera and no priority, a party's packets are not forwarded to the other
            const uint8_t p[4] = {0x10, 0, 0, 0};
            ca->RtpRecv(p, 4, 100, 0, true);
            EXPECT_TRUE(std::none_of(b.sent.begin(), b.sent.end(), [](auto& s) { return s.forwarded; }));
            const int mixedFirs = a.firs;
            cb->EventRecv(MEDIA_EVENT_PICTURE_LOSS, nullptr);
            EXPECT_EQ(a.firs, mixedFirs) << "b's pictures are our mix: its losses are not a's concern";
            io->RemoteVideoPriority(nullptr, "a", true);
            EXPECT_TRUE(ca->remoteVideoPriority);
            ASSERT_TRUE(cb->prioritizedChannelId);
            EXPECT_EQ(*cb->prioritizedChannelId, "a");
            EXPECT_GE(a.firs, 1);
            ca->RtpRecv(p, 4, 100, 0, true);
            ASSERT_FALSE(b.sent.empty());
            EXPECT_TRUE(b.sent.back().forwarded) << "with priority its packets go to the other party";
            EXPECT_EQ(b.sent.back().timestamp, 100u);
            // b's decoder waits for a key frame of a's: each request of b's (a browser's picture loss
            // indication or a full intra request) asks a again
            const int forwardedFirs = a.firs;
            cb->EventRecv(MEDIA_EVENT_PICTURE_LOSS, nullptr);
            EXPECT_EQ(a.firs, forwardedFirs + 1);
            cb->EventRecv(MEDIA_EVENT_FULL_INTRA_REQUEST, nullptr);
            EXPECT_EQ(a.firs, forwardedFirs + 2);
            ca->EventRecv(MEDIA_EVENT_PICTURE_LOSS, nullptr);
            EXPECT_EQ(a.firs, forwardedFirs + 2) << "a's own losses concern our mix for a";
        });
        // b no longer mixes: its encoder gets no more frames; a keeps getting the mix
        OnLoop([&] {
            TraceKeeper::Clear();
            Frame(1, 320, 240);
            char ta[64], tb[64];
            std::snprintf(ta, sizeof ta, "VideoIoChannel(%p)::Mix", static_cast<void*>(ca));
            std::snprintf(tb, sizeof tb, "VideoIoChannel(%p)::Mix", static_cast<void*>(cb));
            EXPECT_FALSE(TraceKeeper::With(ta).empty());
            EXPECT_TRUE(TraceKeeper::With(tb).empty()) << "priority elsewhere: no mixing";
        });
        OnLoop([&] {
            channels[0]->Close();
            EXPECT_FALSE(cb->conference) << "one party left: no conference";
            EXPECT_FALSE(cb->prioritizedChannelId);
            EXPECT_EQ(io->Channels().size(), 1u);
        });
        ASSERT_TRUE(Await([&] { return a.closed.size() == 1; }));
        OnLoop([&] { channels.clear(); });
    });
    TraceKeeper::Stop();
}

// The encoded frames a user was given, in order.
std::vector<Bytes> Frames(const ChannelUser& user) {
    std::vector<Bytes> out;
    for (const auto& s : user.sent)
        if (!s.forwarded) out.push_back(s.payload);
    return out;
}

// A picture mixed for a party before another party got priority is still being encoded when the
// other's packets start to be forwarded to it: it is not sent after them (it would cut into the
// forwarded frames). When the priority ends, the mixed pictures start again with a key frame, as the
// party's decoder had the forwarded pictures meanwhile.
TEST_F(VideoCallTest, PriorityDropsPicturesMixedBeforeItAndMixingResumesWithAKeyFrame) {
    ChannelUser a, b;
    VideoIoChannel *ca = nullptr, *cb = nullptr;
    // a VP8 frame's tag: its lowest bit is clear for a key frame
    auto key = [](const Bytes& f) { return !f.empty() && (f[0] & 1) == 0; };
    driver->Play([&] {
        OnLoop([&] {
            Make();
            io->StartLocalVideoEncoder(nullptr, "local", MEDIA_CODER_VP8, 0);
            DeviceRequester app{"phone"};
            io->StartVideoDeviceId(nullptr, &app, "cam", 320, 240, 0);
            ca = Channel(a, "a", MEDIA_CODER_VP8, VIDEO_CHANNEL_REMOTE_RTP);
            cb = Channel(b, "b", MEDIA_CODER_VP8, VIDEO_CHANNEL_REMOTE_RTP);
            Frame(0, 320, 240);
        });
        ASSERT_TRUE(Await([&] { return Frames(b).size() == 1; }));
        OnLoop([&] {
            Frame(1, 320, 240);
            // the mix of frame 1 is with the coders while a gets priority and its packets flow
            io->RemoteVideoPriority(nullptr, "a", true);
            const uint8_t p[4] = {0x10, 0, 0, 0};
            ca->RtpRecv(p, 4, 100, 0, true);
        });
        coders->Drain();
        ASSERT_TRUE(Await([&] { return Frames(a).size() == 2; })) << "a still gets the camera mixed";
        OnLoop([&] {
            ASSERT_FALSE(b.sent.empty());
            EXPECT_TRUE(b.sent.back().forwarded) << "nothing mixed before the priority follows the forwarded packet";
            EXPECT_EQ(Frames(b).size(), 1u);
            io->RemoteVideoPriority(nullptr, "a", false);
            EXPECT_FALSE(cb->prioritizedChannelId);
            Frame(2, 320, 240);
        });
        ASSERT_TRUE(Await([&] { return Frames(b).size() == 2; }));
        OnLoop([&] { channels.clear(); });
    });
    ASSERT_EQ(Frames(b).size(), 2u);
    EXPECT_TRUE(key(Frames(b)[0]));
    EXPECT_TRUE(key(Frames(b)[1])) << "mixing starts again with a key frame";
    ASSERT_EQ(Frames(a).size(), 3u);
    EXPECT_FALSE(key(Frames(a)[1]) || key(Frames(a)[2])) << "a's mixing went on with delta frames";
}

// Mix of the camera frame alone: the right half grey (luma 50, chroma 127); beside a decoded
// picture kept at a padded stride, the right part is that picture, not a sheared copy.
TEST_F(VideoCallTest, MixPutsTheOtherPartyBesideTheCamera) {
    struct Case {
        const char* name;
        bool second;
        int wantWidth;
    };
    const Case cases[] = {{"alone", false, 1280}, {"beside a padded 320x240 picture", true, 960}};
    const int frames = 4;
    const Bytes other = Quadrants(320, 240, 384, 7); // stride 384: rows padded as a decoder keeps them
    const VideoFormat otherFormat = I420Format(320, 240, 384, uint32_t(other.size()));
    driver->Play([&] {
        OnLoop([&] { Make(); });
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            ChannelUser user;
            VideoIoChannel* c = nullptr;
            OnLoop([&] { c = Channel(user, "a", MEDIA_CODER_VP8, VIDEO_CHANNEL_REMOTE_RTP); });
            // one frame at a time: the coder drops the older of frames that wait
            for (int i = 0; i < frames; i++) {
                OnLoop([&] {
                    const Bytes f = Quadrants(640, 480, 640, i);
                    const VideoFormat ff = I420Format(640, 480, 640, uint32_t(f.size()));
                    c->Mix(f.data(), uint32_t(f.size()), ff, k.second ? other.data() : nullptr,
                           k.second ? uint32_t(other.size()) : 0, k.second ? &otherFormat : nullptr, 9000u * i, 9000);
                });
                ASSERT_TRUE(Await([&] { return Frames(user).size() == size_t(i + 1); }));
            }
            OnLoop([&] { channels.clear(); });
            const Decoded d = FfmpegDecode(Frames(user), k.wantWidth, 480);
            ASSERT_EQ(d.width, k.wantWidth);
            ASSERT_EQ(d.height, 480);
            ASSERT_EQ(d.Count(), size_t(frames));
            const int W = d.width, H = d.height;
            for (size_t i = 0; i < d.Count(); i++) {
                const uint8_t* y = d.Picture(i);
                const uint8_t* u = y + size_t(W) * H;
                const uint8_t* v = u + size_t(W / 2) * (H / 2);
                const Bytes src = Quadrants(640, 480, 640, int(i));
                EXPECT_GE(Psnr(y, W, src.data(), 640, 640, 480), 30.0) << "the camera at the left, frame " << i;
                if (!k.second) {
                    int off = 0;
                    for (int r = 0; r < H; r++)
                        for (int x = 640; x < W; x++) off += std::abs(int(y[size_t(r) * W + x]) - 50) > 2;
                    for (int r = 0; r < H / 2; r++)
                        for (int x = 320; x < W / 2; x++) {
                            off += std::abs(int(u[size_t(r) * (W / 2) + x]) - 127) > 2;
                            off += std::abs(int(v[size_t(r) * (W / 2) + x]) - 127) > 2;
                        }
                    EXPECT_EQ(off, 0) << "grey right half, frame " << i;
                } else {
                    // 240 rows centred in 480: from row 120
                    EXPECT_GE(Psnr(y + size_t(120) * W + 640, W, other.data(), 384, 320, 240), 30.0)
                        << "the other party at its own stride, frame " << i;
                }
            }
        }
    });
}

// The receiving side of a call: every payload, decoded as our decoder rebuilds frames.
class Receiver : public UMedia, public UMediaDecoder {
public:
    void MediaInitializeComplete(IMedia*, const MediaConfig& local) override { config = local; }
    void MediaConnectResult(IMedia*, const char* error) override { connected = !error; }
    void MediaRtpRecvResult(IMedia*, const uint8_t* p, size_t n, uint32_t ts, int16_t lost, bool marker) override {
        packets++;
        if (decoder) decoder->Recv(p, n, ts, lost, marker);
        if (channel) channel->RtpRecv(p, n, ts, lost, marker);
    }
    void MediaEventReceived(IMedia*, int kind, std::unique_ptr<MediaEventRecord> record) override {
        if (channel) channel->EventRecv(kind, std::move(record));
    }
    void MediaCloseComplete(IMedia*) override { closed = true; }
    uint32_t AvailableVideoCoder(int) override { return MEDIA_CODER_VP8; }
    int AvailableVideoCoders() override { return 1; }
    void DecodeResult(IMediaDecoder*, const uint8_t*, uint32_t, uint32_t, uint32_t, const VideoFormat*) override {}
    void MediaDecoderCloseResult(IMediaDecoder*) override {}

    std::optional<MediaConfig> config;
    bool connected = false, closed = false;
    std::unique_ptr<IMediaDecoder> decoder;
    IMediaIoChannel* channel = nullptr;
    size_t packets = 0;
    std::vector<Bytes> frames;
};

// The decoder's coder: its frames, whole, kept by the receiver.
class Forwarder : public IMediaTranscoder {
public:
    explicit Forwarder(Receiver* r) : r(r) {}
    void Transcode(const uint8_t* f, uint32_t n, uint32_t, uint32_t, int16_t, int, int, int, uint32_t) override {
        r->frames.emplace_back(f, f + n);
    }
    void Close() override {}

private:
    Receiver* r;
};

// The call side of a channel: its frames into the media session, the session's events to it.
class CallLeg : public ChannelUser {
public:
    void MediaIoSendFIR() override {
        firs++;
        if (media) media->SendFir();
    }
    void MediaIoRtpForward(const uint8_t* p, size_t n, uint32_t ts, int16_t d, bool marker, int kind) override {
        ChannelUser::MediaIoRtpForward(p, n, ts, d, marker, kind);
        if (media) media->RtpForward(p, n, ts, d, marker);
    }
};

// A call between two media sessions of ours (SRTP after a DTLS handshake, on a test link): the
// camera through the local session's VP8 encoder, the RemoteRtp channel and the endpoint, rebuilt
// by the other side's decoder; ffmpeg sees 640x480 pictures with the camera's four colours.
TEST_F(VideoCallTest, CallCarriesTheCameraOverSrtp) {
    MediaNetNs ns;
    REQUIRE_MEDIA_NETNS(ns);
    VideoEndpointFactory endpoints;
    MediaProvider provider(&endpoints);
    auto contextA = dtls_test_context("video-a");
    auto contextB = dtls_test_context("video-b");
    Receiver alice, bob;
    CallLeg leg;
    std::unique_ptr<IMedia> a, b;
    const std::vector<CodecAssignments> table = {{MEDIA_CODER_VP8, 96}};
    int sentFrames = 0;
    driver->Play([&] {
        OnLoop([&] {
            Make();
            a.reset(provider.CreateMedia(mux.get(), &alice, &log, MEDIA_TYPE_VIDEO));
            b.reset(provider.CreateMedia(mux.get(), &bob, &log, MEDIA_TYPE_VIDEO));
            MediaInitParameters p;
            p.portMin = 1024;
            p.portMax = 65535;
            p.assignments = &table;
            p.rtcpMux = true;
            p.mediaType = MEDIA_TYPE_VIDEO;
            p.socketContext = contextA.get();
            a->Initialize(p);
            p.socketContext = contextB.get();
            b->Initialize(p);
        });
        ASSERT_TRUE(Await([&] { return alice.config && bob.config; }));
        OnLoop([&] {
            auto on_link = [](IMedia* media) {
                IceCandidate c;
                c.address = MediaNetNs::ADDRESS;
                c.rtpPort = static_cast<Media*>(media)->Port();
                return std::vector<IceCandidate>{c};
            };
            auto toBob = std::make_unique<MediaConfig>(*bob.config);
            toBob->ice->candidates = on_link(b.get());
            auto toAlice = std::make_unique<MediaConfig>(*alice.config);
            toAlice->ice->candidates = on_link(a.get());
            a->Connect(std::move(toBob), false, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
            b->Connect(std::move(toAlice), true, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
        });
        ASSERT_TRUE(Await([&] { return alice.connected && bob.connected; }));
        OnLoop([&] {
            bob.decoder = IMediaDecoder::Create(&bob, &log, VIDEO_CODER_VP8,
                                                [&](UMediaTranscoder*, int, int) -> std::unique_ptr<IMediaTranscoder> {
                                                    return std::make_unique<Forwarder>(&bob);
                                                });
            // the call's channel, as signaling makes it, and the camera it starts
            leg.media = a.get();
            channels.push_back(io->CreateChannel(&leg));
            alice.channel = channels.back().get();
            auto* c = static_cast<IVideoIoChannel*>(channels.back().get());
            c->Initialize(nullptr, "call", MEDIA_CODER_VP8, VIDEO_CHANNEL_REMOTE_RTP, 0);
            c->Start();
            // the web page's local stream asks for the encoder, then the camera starts
            io->StartLocalVideoEncoder(nullptr, "local", MEDIA_CODER_VP8, 0);
            DeviceRequester app{"phone"};
            io->StartVideoDeviceId(nullptr, &app, "cam", 640, 480, 0);
        });
        // a frame every 100 ms of the camera's clock; the next one once the previous was sent
        for (int i = 0; i < 12; i++) {
            OnLoop([&] { Frame(i); });
            ASSERT_TRUE(Await([&] { return Frames(leg).size() >= size_t(i + 1); }));
            sentFrames = i + 1;
        }
        ASSERT_TRUE(Await([&] { return bob.frames.size() + 1 >= size_t(sentFrames); }));
        OnLoop([&] {
            channels.front()->Close();
            alice.channel = nullptr;
        });
        ASSERT_TRUE(Await([&] { return leg.closed.size() == 1; }));
        OnLoop([&] {
            channels.clear();
            bob.decoder.reset();
            a->Close();
            b->Close();
        });
        ASSERT_TRUE(Await([&] { return alice.closed && bob.closed; }));
        OnLoop([&] {
            a.reset();
            b.reset();
        });
    });
    EXPECT_EQ(leg.values.front(), 11) << "camera frames, kind 1";
    // the decoder hands a frame on when the next one begins: all but the last arrived whole
    ASSERT_GE(bob.frames.size(), size_t(sentFrames - 1));
    for (size_t i = 0; i < bob.frames.size(); i++) EXPECT_EQ(bob.frames[i], Frames(leg)[i]) << "frame " << i;
    const Decoded d = FfmpegDecode(bob.frames, 640, 480);
    ASSERT_EQ(d.width, 640);
    ASSERT_EQ(d.height, 480);
    ASSERT_EQ(d.Count(), bob.frames.size());
    for (size_t i = 0; i < d.Count(); i++) {
        const Bytes src = Quadrants(640, 480, 640, int(i));
        EXPECT_GE(Psnr(d.Picture(i), 640, src.data(), 640, 640, 480), 30.0) << "frame " << i;
    }
}

// What reached the coders: one line per frame, "<from>-><to> <width>x<height>/<stride> <length>", and
// the frames' bytes.
class CoderInput {
public:
    class Coder : public IMediaTranscoder {
    public:
        Coder(CoderInput* input, int from, int to) : input(input), from(from), to(to) {}
        void Transcode(const uint8_t* f, uint32_t n, uint32_t, uint32_t, int16_t, int w, int h, int stride,
                       uint32_t) override {
            input->lines.push_back(std::to_string(from) + "->" + std::to_string(to) + " " + std::to_string(w) + "x" +
                                   std::to_string(h) + "/" + std::to_string(stride) + " " + std::to_string(n));
            input->frames.emplace_back(f, f + n);
        }
        void Close() override {}

    private:
        CoderInput* input;
        int from, to;
    };
    TranscoderMaker Maker() {
        return [this](UMediaTranscoder*, int from, int to) { return std::make_unique<Coder>(this, from, to); };
    }
    std::vector<std::string> lines;
    std::vector<Bytes> frames;
};

// With the high-definition setting and two encoders, a 24-bit frame reaches the primary encoder as
// a 320x240 thumbnail (every second pixel of every second row) and the second encoder in full.
TEST_F(VideoCallTest, HighDefinitionThumbnailForThePrimaryEncoder) {
    CoderInput input;
    driver->Play([&] {
        OnLoop([&] {
            Make(true);
            io->SetTranscoderMaker(input.Maker());
            io->StartRemoteVideoEncoder(nullptr, "remote", MEDIA_CODER_H264);
            io->StartLocalVideoEncoder(nullptr, "local", MEDIA_CODER_VP8, 0);
            DeviceRequester app{"phone"};
            io->StartVideoDeviceId(nullptr, &app, "cam", 640, 480, 0);
            ASSERT_TRUE(io->Session()->primary && io->Session()->second);
            Bytes rgb(640 * 480 * 3);
            for (size_t i = 0; i < rgb.size(); i++) rgb[i] = uint8_t(i * 7 + i / 1920);
            webcam_event_sample("cam", 0, uint32_t(rgb.size()), rgb.data(), 640, 480, 1920, int(VIDEO_PIXEL_RGB24));
            ASSERT_EQ(input.lines,
                      (std::vector<std::string>{"0->129 320x240/960 230400", "0->128 640x480/1920 921600"}));
            const Bytes& thumb = input.frames[0];
            int off = 0;
            for (int y = 0; y < 240; y++)
                for (int x = 0; x < 320 * 3; x++)
                    off += thumb[size_t(y) * 960 + x] != rgb[size_t(2 * y) * 1920 + size_t(x / 3) * 6 + x % 3];
            EXPECT_EQ(off, 0);
            EXPECT_EQ(input.frames[1], rgb);
        });
    });
}

// The application hears of video activity when the first channel is made and the last one goes.
int activityStarts = 0, activityEnds = 0;

TEST_F(VideoCallTest, FirstChannelStartsAndLastEndsTheVideoActivity) {
    ChannelUser a, b;
    video_channel_activity([] { activityStarts++; }, [] { activityEnds++; });
    driver->Play([&] {
        OnLoop([&] {
            Make();
            Channel(a, "a", MEDIA_CODER_VP8, VIDEO_CHANNEL_REMOTE_RTP);
            Channel(b, "b", MEDIA_CODER_VP8, VIDEO_CHANNEL_REMOTE_RTP);
            EXPECT_EQ(activityStarts, 1);
            channels.erase(channels.begin());
            EXPECT_EQ(activityEnds, 0);
            channels.clear();
            EXPECT_EQ(activityEnds, 1);
        });
    });
    video_channel_activity(nullptr, nullptr);
}

// Which channel decodes for which: a LocalWebcamStream beside a RemoteRtp channel of another coder
// decodes and its pictures reach the RemoteRtp channel re-encoded (VP8 in, H.264 out); with equal
// ids a RemoteRtp channel decodes for a RemoteVideoStream of another coder; equal coders decode
// nothing and a RemoteRtp channel's packets reach the stream unchanged.
TEST_F(VideoCallTest, DecodeForAnotherChannelAndReEncode) {
    struct Case {
        const char* name;
        int firstType;
        uint32_t firstCoder;
        const char* firstId;
        int secondType;
        uint32_t secondCoder;
        const char* secondId;
        bool firstDecodes, secondDecodes;
    };
    const Case cases[] = {
        {"remote call, webcam stream of another coder", VIDEO_CHANNEL_REMOTE_RTP, MEDIA_CODER_H264, "call",
         VIDEO_CHANNEL_LOCAL_WEBCAM_STREAM, MEDIA_CODER_VP8, "page", false, true},
        {"webcam stream first, then the call", VIDEO_CHANNEL_LOCAL_WEBCAM_STREAM, MEDIA_CODER_VP8, "page",
         VIDEO_CHANNEL_REMOTE_RTP, MEDIA_CODER_H264, "call", true, false},
        {"same id: the call decodes for the stream", VIDEO_CHANNEL_REMOTE_RTP, MEDIA_CODER_H264, "x",
         VIDEO_CHANNEL_REMOTE_VIDEO_STREAM, MEDIA_CODER_VP8, "x", true, false},
        {"same id and coder: nothing decodes", VIDEO_CHANNEL_REMOTE_RTP, MEDIA_CODER_VP8, "x",
         VIDEO_CHANNEL_REMOTE_VIDEO_STREAM, MEDIA_CODER_VP8, "x", false, false},
    };
    driver->Play([&] {
        OnLoop([&] { Make(); });
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            ChannelUser first, second;
            OnLoop([&] {
                VideoIoChannel* a = Channel(first, k.firstId, k.firstCoder, k.firstType);
                VideoIoChannel* b = Channel(second, k.secondId, k.secondCoder, k.secondType);
                EXPECT_EQ(a->decodeStream, k.firstDecodes);
                EXPECT_EQ(b->decodeStream, k.secondDecodes);
                EXPECT_FALSE(a->conference || b->conference);
                if (!k.firstDecodes && !k.secondDecodes) {
                    const uint8_t p[5] = {0x10, 1, 2, 3, 4};
                    a->RtpRecv(p, 5, 1234, 0, true);
                    ASSERT_EQ(second.sent.size(), 1u);
                    EXPECT_TRUE(second.sent[0].forwarded);
                    EXPECT_EQ(second.sent[0].payload, Bytes(p, p + 5));
                    EXPECT_EQ(second.sent[0].timestamp, 1234u);
                }
                channels.clear();
            });
        }
        // VP8 from the page's webcam stream, as RTP payloads, reaches the call as H.264
        ChannelUser call, page;
        VideoIoChannel* webcam = nullptr;
        OnLoop([&] {
            Channel(call, "call", MEDIA_CODER_H264, VIDEO_CHANNEL_REMOTE_RTP);
            webcam = Channel(page, "page", MEDIA_CODER_VP8, VIDEO_CHANNEL_LOCAL_WEBCAM_STREAM);
        });
        // the page's VP8: the camera mixed alone by a channel of its own
        ChannelUser source;
        VideoIoChannel* maker = nullptr;
        OnLoop([&] { maker = Channel(source, "src", MEDIA_CODER_VP8, VIDEO_CHANNEL_LOCAL_VIDEO_STREAM); });
        const int frames = 4;
        for (int i = 0; i < frames; i++) {
            OnLoop([&] {
                const Bytes f = Quadrants(320, 240, 320, i);
                maker->Transcoding(f.data(), uint32_t(f.size()), 9000u * i, 9000,
                                   I420Format(320, 240, 320, uint32_t(f.size())));
            });
            ASSERT_TRUE(Await([&] { return Frames(source).size() == size_t(i + 1); }));
        }
        for (int i = 0; i < frames; i++) {
            OnLoop([&] {
                Bytes payload{0x10};
                const Bytes frame = Frames(source)[size_t(i)];
                payload.insert(payload.end(), frame.begin(), frame.end());
                webcam->RtpRecv(payload.data(), payload.size(), 9000u * (i + 1), 0, true);
            });
            // a frame is decoded when the next one begins: the last waits
            if (i > 0) {
                ASSERT_TRUE(Await([&] { return Frames(call).size() == size_t(i); }));
            }
        }
        OnLoop([&] { channels.clear(); });
        for (const Bytes& f : Frames(call)) {
            ASSERT_GE(f.size(), 5u);
            EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), (Bytes{0, 0, 0, 1})) << "H.264 behind start codes";
        }
        EXPECT_TRUE(page.sent.empty()) << "the webcam stream's own packets go nowhere else";
    });
}

// A manager that goes before its channels (a call still holding its channel at shutdown) leaves
// them carrying nothing, closing from the loop as ever.
TEST_F(VideoCallTest, ChannelsOutliveTheirManager) {
    ChannelUser opened, fresh;
    driver->Play([&] {
        OnLoop([&] {
            Make();
            Channel(opened, "a", MEDIA_CODER_VP8, VIDEO_CHANNEL_REMOTE_RTP);
            channels.push_back(io->CreateChannel(&fresh));
            io.reset();
            const uint8_t p[4] = {0x10, 0, 0, 0};
            for (auto& c : channels) {
                c->RtpRecv(p, 4, 1, 0, true);
                c->EventRecv(MEDIA_EVENT_FULL_INTRA_REQUEST, nullptr);
            }
            static_cast<IVideoIoChannel*>(channels[1].get())
                ->Initialize(nullptr, "b", MEDIA_CODER_VP8, VIDEO_CHANNEL_REMOTE_RTP, 0);
            channels[1]->Start();
            for (auto& c : channels) c->Close();
            EXPECT_TRUE(opened.sent.empty() && fresh.sent.empty());
        });
        ASSERT_TRUE(Await([&] { return opened.closed.size() == 1 && fresh.closed.size() == 1; }));
        OnLoop([&] { channels.clear(); });
    });
}

// The browser side of a call: what our session receives goes to the call's channel.
class BrowserLeg : public Recorder {
public:
    using Recorder::Recorder;
    void MediaRtpRecvResult(IMedia*, const uint8_t* p, size_t n, uint32_t ts, int16_t lost, bool marker) override {
        received++;
        lastTimestamp = ts;
        if (channel) channel->RtpRecv(p, n, ts, lost, marker);
    }
    void MediaEventReceived(IMedia*, int kind, std::unique_ptr<MediaEventRecord> record) override {
        if (channel) channel->EventRecv(kind, std::move(record));
    }
    IMediaIoChannel* channel = nullptr;
    size_t received = 0;
    uint32_t lastTimestamp = 0;
};

// The camera at 10 frames a second of real time, as a camera delivers them.
class CameraTicker : public UTimer {
public:
    CameraTicker(IIoMux* mux, std::function<void(int)> frame) : timer(mux, this), frame(std::move(frame)) {}
    void Start() { timer.Start(100); }
    void Stop() { timer.Cancel(); }
    void TimerOnTimeout(ITimer*) override {
        frame(count++);
        timer.Start(100);
    }
    int count = 0;

private:
    ITimer timer;
    std::function<void(int)> frame;
};

// The page's camera into its peer connection (a transceiver sending and receiving). Its content hint
// keeps the browser at the camera's size when the machine is busy (it would scale the picture down;
// with the hint it codes the camera as screen content).
constexpr const char* CAMERA_TRANSCEIVER = R"((async () => {
  const stream = await navigator.mediaDevices.getUserMedia({video: {width: 640, height: 480RATE}});
  const track = stream.getVideoTracks()[0];
  track.contentHint = 'detail';
  pcs['a'].addTransceiver(track, {direction: 'sendrecv'});
  return true;
})())";

// Page code: `look(frame, x0, w, h)` gives, per quadrant of the w x h region at column x0 of a
// decoded frame, Y, U and V averaged over 8x8 pixels at three places across the quadrant (a moving
// bar can cover one of them).
constexpr const char* LOOK = R"(
async function look(frame, x0, w, h) {
  const data = new Uint8Array(frame.allocationSize());
  const layout = await frame.copyTo(data);
  const format = frame.format;
  const at = (plane, x, y) => data[layout[plane].offset + y * layout[plane].stride + x];
  const yuv = (x, y) => {
    const c = [0, 0, 0];
    for (let j = 0; j < 8; j++)
      for (let i = 0; i < 8; i++) {
        c[0] += at(0, x + i, y + j);
        const cx = (x + i) >> 1, cy = (y + j) >> 1;
        if (format === 'NV12') {
          c[1] += at(1, 2 * cx, cy);
          c[2] += at(1, 2 * cx + 1, cy);
        } else {
          c[1] += at(1, cx, cy);
          c[2] += at(2, cx, cy);
        }
      }
    return c.map(v => Math.round(v / 64));
  };
  const quadrants = [];
  for (const [qx, qy] of [[0, 0], [1, 0], [0, 1], [1, 1]]) {
    const y = qy * h / 2 + h / 4 - 4;
    quadrants.push([1, 2, 3].map(k => yuv(x0 + qx * w / 2 + k * w / 8 - 4, y)));
  }
  return quadrants;
}
)";

// A look at the first video picture that peer connection 'a' decodes next: its size and quadrants.
const std::string RECEIVED_PICTURE = std::string(LOOK) + R"((async () => {
  const receiver = pcs['a'].getReceivers().find(r => r.track.kind === 'video');
  const reader = new MediaStreamTrackProcessor({track: receiver.track}).readable.getReader();
  const frame = (await reader.read()).value;
  const w = frame.codedWidth, h = frame.codedHeight;
  const quadrants = await look(frame, 0, w, h);
  const visibleWidth = frame.displayWidth, format = frame.format;
  frame.close();
  reader.releaseLock();
  return {width: w, height: h, visibleWidth, format, quadrants};
})())";

// Page code: the quadrants of the page's camera picture that peer connection `id` sends next.
constexpr const char* SENT_PICTURE = R"(
async function sentPicture(id) {
  const sender = pcs[id].getSenders().find(s => s.track && s.track.kind === 'video');
  const reader = new MediaStreamTrackProcessor({track: sender.track}).readable.getReader();
  const frame = (await reader.read()).value;
  const quadrants = await look(frame, 0, frame.displayWidth, frame.displayHeight);
  frame.close();
  await reader.cancel();
  return quadrants;
}
)";

// Page code: reads the pictures that peer connection `id` decodes, as they come, until `count` of
// them had the size w x h (with `beside`, only those whose right half is not a flat grey: another
// picture was put beside the left one); gives that count, the number of pictures read, the size of
// the last one and the quadrants of the last counted picture's left and right halves. Gives up after
// `limit` ms.
constexpr const char* PICTURES_OF_SIZE = R"(
async function picturesOfSize(id, w, h, count, limit, beside) {
  const receiver = pcs[id].getReceivers().find(r => r.track.kind === 'video');
  const reader = new MediaStreamTrackProcessor({track: receiver.track}).readable.getReader();
  const timer = setTimeout(() => reader.cancel(), limit);
  const flat = q => q.every(spot => Math.abs(spot[0] - 50) <= 2 && Math.abs(spot[1] - 127) <= 2 &&
                                    Math.abs(spot[2] - 127) <= 2);
  let seen = 0, pictures = 0, size = null, halves = null;
  while (seen < count) {
    const {value: frame, done} = await reader.read();
    if (done) break;
    pictures++;
    size = [frame.displayWidth, frame.displayHeight];
    if (size[0] === w && size[1] === h) {
      const both = [await look(frame, 0, w / 2, h), await look(frame, w / 2, w / 2, h)];
      if (!beside || !both[1].every(flat)) {
        seen++;
        halves = both;
      }
    }
    frame.close();
  }
  clearTimeout(timer);
  await reader.cancel();
  return {count: seen, pictures, size, halves};
}
)";

// The first report of a type for video in a statistics list (null when none).
nlohmann::json VideoReport(const nlohmann::json& stats, const std::string& type) {
    for (const nlohmann::json& r : stats)
        if (r.value("type", "") == type && r.value("kind", "") == "video") return r;
    return nullptr;
}

int Median3(int a, int b, int c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// A video call with headless Chromium: the browser offers its fake camera, our session answers
// with one coder (H.264 as the browser's Baseline entry of packetization mode 1, which is what our
// descriptions offer). Our camera's 640x360 pictures through the session's encoder, the call's
// channel, the endpoint and SRTP reach the browser, which decodes them at that size with the four
// colours in place and a key frame after each run of the key-frame timer (on the test clock); the
// browser's video is rebuilt and decoded by our channel and re-encoded for a stream of the other
// coder, which ffprobe reads at the browser's size; our key-frame requests reach the browser until
// four of its key frames arrived, then stop.
constexpr const char* OUR_ADDRESS = "198.51.100.1";
constexpr const char* THEIR_ADDRESS = "198.51.100.2";

// The browser's side of the test link: a namespace of its own behind a veth pair from ours, so that
// each side's packets come from its own address and none takes the loopback.
::testing::AssertionResult LinkBrowserNamespace(NetNs& ours, NetNs& theirs) {
    if (!ours.Ip("link add v0 type veth peer name v1 netns " + theirs.name))
        return ::testing::AssertionFailure() << "no veth pair";
    for (auto [ns, link, address] : {std::tuple{&ours, "v0", OUR_ADDRESS}, std::tuple{&theirs, "v1", THEIR_ADDRESS}})
        if (!ns->Ip(std::string("addr add ") + address + "/24 dev " + link) ||
            !ns->Ip(std::string("link set ") + link + " up") || !ns->Ip(std::string("route add default dev ") + link))
            return ::testing::AssertionFailure() << "cannot set up " << link;
    return ::testing::AssertionSuccess();
}

// The browser's options: its fake camera, allowed without asking, and timers at full speed.
WebRtcPeer::Options CameraBrowser() {
    std::vector<std::string> flags = WebRtcPeer::Unthrottled();
    flags.push_back("--use-fake-device-for-media-stream");
    flags.push_back("--use-fake-ui-for-media-stream");
    return WebRtcPeer::Options{false, flags};
}

// The page's camera into peer connection `id`; with `fps`, at that many pictures a second.
nlohmann::json CameraTransceiver(const std::string& id, int fps = 0) {
    std::string code = CAMERA_TRANSCEIVER;
    code.replace(code.find("pcs['a']"), 8, "pcs['" + id + "']");
    code.replace(code.find("RATE"), 4, fps ? ", frameRate: " + std::to_string(fps) : "");
    return {{"op", "eval"}, {"code", code}};
}

// The decoded pictures of each of the page's peer connections `ids`, read at the same time, until
// `count` had the size w x h (see PICTURES_OF_SIZE): the page's result per peer connection, or the
// browser's reply when there is none.
std::vector<nlohmann::json> PicturesOfSize(WebRtcPeer& browser, const std::vector<std::string>& ids, int w, int h,
                                           int count, bool beside = false) {
    const auto limit = WebRtcPeer::LIMIT - std::chrono::seconds(5);
    std::string calls;
    for (const std::string& id : ids) {
        const std::string args = nlohmann::json{id, w, h, count, limit.count(), beside}.dump();
        calls += (calls.empty() ? "" : ", ") + ("picturesOfSize(" + args.substr(1, args.size() - 2) + ")");
    }
    const nlohmann::json reply =
        browser.Call({{"op", "eval"}, {"code", std::string(LOOK) + PICTURES_OF_SIZE + "Promise.all([" + calls + "])"}});
    if (!reply.value("ok", false) || !reply["value"].is_array() || reply["value"].size() != ids.size())
        return std::vector<nlohmann::json>(ids.size(), nlohmann::json{{"reply", reply}});
    return reply["value"].get<std::vector<nlohmann::json>>();
}

// The quadrants of the camera picture that peer connection `id` of the page sends (see
// SENT_PICTURE); null when there is none.
nlohmann::json SentPicture(WebRtcPeer& browser, const std::string& id) {
    const std::string call = "sentPicture(" + nlohmann::json(id).dump() + ")";
    const nlohmann::json reply = browser.Call({{"op", "eval"}, {"code", std::string(LOOK) + SENT_PICTURE + call}});
    return reply.value("ok", false) ? reply["value"] : nlohmann::json();
}

// A peer connection of the browser's page answered by a media session of ours with one coder: the
// page's offer, our session off the loopback, the answer. What the session receives goes to the
// channel; what the channel sends and asks for goes through the session.
struct BrowserPeerCall {
    explicit BrowserPeerCall(uint32_t coder) : coder(coder), user({coder}) {}

    // From the script; the session lives in `media` (ended by a SessionOnLoop of the caller).
    ::testing::AssertionResult Open(WebRtcPeer& browser, const std::string& id, LoopDriver& driver, IIoMux* mux,
                                    IInstanceLog* log, MediaProvider& provider, SSLSocketContext* context) {
        const std::string offer = browser.Offer(id);
        MediaConfig remote = sdp_media::ToMediaConfig(offer, "video");
        auto chosen =
            std::find_if(remote.codecs.begin(), remote.codecs.end(), [&](const Codec& c) { return c.coder == coder; });
        if (chosen == remote.codecs.end() || remote.ice->candidates.empty())
            return ::testing::AssertionFailure() << "no coder or candidate in " << offer;
        remote.codecs = {*chosen};
        table = {{coder, chosen->payloadType}};
        driver.OnLoop([&] {
            media.reset(provider.CreateMedia(mux, &user, log, MEDIA_TYPE_VIDEO));
            MediaInitParameters p;
            p.portMin = 1024;
            p.portMax = 65535;
            p.assignments = &table;
            p.mediaType = MEDIA_TYPE_VIDEO;
            p.socketContext = context;
            p.excludeInterfaces = "lo";
            media->Initialize(p);
        });
        if (!driver.Await([&] { return user.completed == 1; }))
            return ::testing::AssertionFailure() << "no description";
        const MediaConfig ours = user.config;
        driver.OnLoop([&] {
            media->Connect(std::make_unique<MediaConfig>(remote), true, remote.ice->setupRole, MEDIA_SETUP_ACTIVE);
        });
        if (!browser.Remote(id, "answer",
                            sdp_media::ToVideoSdp(ours, MEDIA_SETUP_ACTIVE, sdp_media::ValueOf(offer, "a=mid:"))))
            return ::testing::AssertionFailure() << browser.LastReply();
        if (!driver.Await([&] { return user.results.size() == 1; }) || user.results[0])
            return ::testing::AssertionFailure() << "not connected";
        leg.media = media.get();
        return ::testing::AssertionSuccess();
    }

    const uint32_t coder;
    std::vector<CodecAssignments> table;
    BrowserLeg user;
    CallLeg leg;
    std::unique_ptr<IMedia> media;
};

struct BrowserCase {
    const char* name;
    uint32_t coder, streamCoder;
};

// Printed by its name: printed whole, its pointers would make ctest's name of the case differ between builds.
void PrintTo(const BrowserCase& c, std::ostream* os) {
    *os << c.name;
}

class VideoBrowserCallTest : public VideoCallTest, public ::testing::WithParamInterface<BrowserCase> {};

TEST_P(VideoBrowserCallTest, CarriesVideoBothWays) {
    if (!WebRtcPeer::Available()) GTEST_SKIP() << "no chromium-headless-shell";
    static const int colours[4][3] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {210, 16, 146}};
    const BrowserCase& k = GetParam();
    NetNs ours;
    REQUIRE_NETNS(ours);
    auto theirs = std::make_unique<NetNs>();
    REQUIRE_NETNS(*theirs);
    ASSERT_TRUE(LinkBrowserNamespace(ours, *theirs));
    VideoEndpointFactory endpoints;
    MediaProvider provider(&endpoints);
    auto context = dtls_test_context("video-browser");
    {
        WebRtcPeer browser(CameraBrowser());
        theirs.reset(); // back in our namespace; the browser keeps its own
        ASSERT_TRUE(browser.Ready()) << browser.BrowserLog();
        ASSERT_TRUE(browser.Do({{"op", "pc"}, {"id", "a"}}));
        // 10 pictures a second, as our camera: the shell's one coder thread decodes and re-encodes
        // them beside our camera's pictures, in time under ThreadSanitizer too
        ASSERT_TRUE(browser.Do(CameraTransceiver("a", 10))) << browser.LastReply();
        BrowserPeerCall peer(k.coder);
        BrowserLeg& user = peer.user;
        CallLeg& leg = peer.leg;
        std::unique_ptr<IMedia>& media = peer.media;
        ChannelUser stream;
        std::unique_ptr<CameraTicker> camera;
        nlohmann::json inbound, outbound, picture, pair;
        uint64_t firsBefore = 0, firsAfter = 0;
        int restFrames = 0;
        std::vector<unsigned> delays;
        driver->Play(
            [&] {
                SessionOnLoop release(*driver, user, media);
                // 5 s timers in 2.5 s: the endpoint's first look for received data must come after
                // the browser's first packets, as a look without data ends its requests
                OnLoop([&] { Make(false, 2); });
                ASSERT_TRUE(peer.Open(browser, "a", *driver, mux.get(), &log, provider, context.get()));
                OnLoop([&] {
                    // the call's channel, as signaling makes it, and the page's stream of the other party
                    channels.push_back(io->CreateChannel(&leg));
                    auto* call = static_cast<IVideoIoChannel*>(channels.back().get());
                    call->Initialize(nullptr, "call", k.coder, VIDEO_CHANNEL_REMOTE_RTP, 0);
                    call->Start();
                    user.channel = call;
                    channels.push_back(io->CreateChannel(&stream));
                    auto* toPage = static_cast<IVideoIoChannel*>(channels.back().get());
                    toPage->Initialize(nullptr, "call", k.streamCoder, VIDEO_CHANNEL_REMOTE_VIDEO_STREAM, 0);
                    toPage->Start();
                    io->StartLocalVideoEncoder(nullptr, "local", MEDIA_CODER_VP8, 0);
                    DeviceRequester app{"phone"};
                    io->StartVideoDeviceId(nullptr, &app, "cam", 640, 360, 0);
                    camera = std::make_unique<CameraTicker>(mux.get(), [this](int i) { Frame(i, 640, 360); });
                    camera->Start();
                });
                // the browser's figures are the events here; each look is a round trip to its page
                auto deadline = std::chrono::steady_clock::now() + WebRtcPeer::LIMIT;
                while (std::chrono::steady_clock::now() < deadline) {
                    const nlohmann::json stats = browser.Stats("a");
                    inbound = VideoReport(stats, "inbound-rtp");
                    outbound = VideoReport(stats, "outbound-rtp");
                    if (!inbound.is_null() && inbound.value("framesDecoded", 0) >= 30 &&
                        inbound.value("keyFramesDecoded", 0) >= 3 && !outbound.is_null() &&
                        outbound.value("firCount", 0) >= 3)
                        break;
                }
                ASSERT_FALSE(inbound.is_null());
                picture = browser.Call({{"op", "eval"}, {"code", RECEIVED_PICTURE}});
                pair = browser.SelectedPair("a");
                // our key-frame requests (each sent six times, 100 ms apart) stop once four key frames
                // arrived: the browser's count comes to rest for 6 s of camera frames (2.4 request
                // periods) with the browser having sent at least four key frames
                firsBefore = outbound.value("firCount", uint64_t{0});
                int restFrom = 0, now = 0;
                OnLoop([&] { restFrom = camera->count; });
                while (std::chrono::steady_clock::now() < deadline && now < restFrom + 60) {
                    outbound = VideoReport(browser.Stats("a"), "outbound-rtp");
                    OnLoop([&] { now = camera->count; });
                    if (outbound.value("firCount", uint64_t{0}) != firsBefore ||
                        outbound.value("keyFramesEncoded", 0) < 4) {
                        firsBefore = outbound.value("firCount", uint64_t{0});
                        restFrom = now;
                    }
                }
                firsAfter = outbound.value("firCount", uint64_t{0});
                restFrames = now - restFrom;
                OnLoop([&] { camera->Stop(); });
                ASSERT_TRUE(Await([&] { return Frames(stream).size() >= 10; }));
                OnLoop([&] {
                    user.channel = nullptr;
                    for (auto& c : channels) c->Close();
                });
                ASSERT_TRUE(Await([&] { return leg.closed.size() == 1 && stream.closed.size() == 1; }));
                OnLoop([&] {
                    camera.reset();
                    channels.clear();
                    io->StopLocalVideoEncoder(nullptr, "local", MEDIA_CODER_VP8);
                    delays = clock->Delays(&io->KeyFrameTimer());
                });
            },
            [] { return true; }, 3 * kolt_test::kWaitLimitMs);
        ASSERT_FALSE(inbound.is_null());
        ASSERT_FALSE(pair.is_null());
        EXPECT_EQ(pair["local"].value("address", ""), THEIR_ADDRESS) << pair;
        EXPECT_EQ(pair["remote"].value("address", ""), OUR_ADDRESS) << pair;
        EXPECT_EQ(inbound.value("frameWidth", 0), 640) << inbound;
        EXPECT_EQ(inbound.value("frameHeight", 0), 360) << inbound;
        EXPECT_GE(inbound.value("framesDecoded", 0), 30) << inbound;
        EXPECT_GE(inbound.value("keyFramesDecoded", 0), 3) << inbound;
        EXPECT_LT(inbound.value("keyFramesDecoded", 0), inbound.value("framesDecoded", 0)) << inbound;
        // 1000 ms after each channel opens, then every 5000 ms
        ASSERT_FALSE(delays.empty());
        EXPECT_EQ(delays.front(), 1000u);
        EXPECT_EQ(delays.back(), 5000u);
        ASSERT_TRUE(picture.value("ok", false)) << picture;
        const nlohmann::json& seen = picture["value"];
        EXPECT_EQ(seen.value("width", 0), 640) << seen;
        EXPECT_EQ(seen.value("height", 0), 360) << seen;
        for (int q = 0; q < 4; q++)
            for (int c = 0; c < 3; c++) {
                const nlohmann::json& spots = seen["quadrants"][q];
                const int got = Median3(spots[0][c], spots[1][c], spots[2][c]);
                EXPECT_NEAR(got, colours[q][c], 12) << "quadrant " << q << " plane " << c << ": " << seen;
            }
        // the browser's requests and key frames as it counts them, and ours
        ASSERT_FALSE(outbound.is_null());
        EXPECT_GE(firsAfter, 6u) << outbound;
        EXPECT_LE(firsAfter, 6u * 4) << "more requests than key frames wanted: " << outbound;
        EXPECT_GE(outbound.value("keyFramesEncoded", 0), 4) << outbound;
        EXPECT_GE(restFrames, 60) << "requests go on after four key frames: " << outbound;
        const int theirWidth = outbound.value("frameWidth", 0), theirHeight = outbound.value("frameHeight", 0);
        EXPECT_GT(theirWidth, 0) << outbound;
        EXPECT_EQ(kolt_test::ProbeSize(Frames(stream), k.streamCoder == MEDIA_CODER_H264, theirWidth, theirHeight),
                  std::make_pair(theirWidth, theirHeight))
            << "the browser's pictures decoded by our channel";
        EXPECT_GT(user.received, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Coders, VideoBrowserCallTest,
                         ::testing::Values(BrowserCase{"VP8", MEDIA_CODER_VP8, MEDIA_CODER_H264},
                                           BrowserCase{"H264", MEDIA_CODER_H264, MEDIA_CODER_VP8}),
                         [](const ::testing::TestParamInfo<BrowserCase>& info) {
                             return std::string(info.param.name);
                         });

// The tests with two of the page's calls: their coders run in real time, which coders slowed down by
// ThreadSanitizer cannot keep up with, so they are left out of its runs.
class VideoBrowserPagesTest : public VideoCallTest {};

// The page's camera sent to a webcam stream of ours in VP8 reaches another call of the page, which
// takes H.264, decoded and re-encoded: the browser decodes H.264 pictures of its camera's size.
TEST_F(VideoBrowserPagesTest, CameraOnAWebcamStreamReachesAnH264Call) {
    if (!WebRtcPeer::Available()) GTEST_SKIP() << "no chromium-headless-shell";
    NetNs ours;
    REQUIRE_NETNS(ours);
    auto theirs = std::make_unique<NetNs>();
    REQUIRE_NETNS(*theirs);
    ASSERT_TRUE(LinkBrowserNamespace(ours, *theirs));
    VideoEndpointFactory endpoints;
    MediaProvider provider(&endpoints);
    auto context = dtls_test_context("video-browser");
    WebRtcPeer browser(CameraBrowser());
    theirs.reset();
    ASSERT_TRUE(browser.Ready()) << browser.BrowserLog();
    for (const char* id : {"a", "b"}) {
        ASSERT_TRUE(browser.Do({{"op", "pc"}, {"id", id}}));
        ASSERT_TRUE(browser.Do(CameraTransceiver(id))) << browser.LastReply();
    }
    BrowserPeerCall page(MEDIA_CODER_VP8), call(MEDIA_CODER_H264);
    nlohmann::json sent, received;
    driver->Play(
        [&] {
            SessionOnLoop endPage(*driver, page.user, page.media);
            SessionOnLoop endCall(*driver, call.user, call.media);
            OnLoop([&] { Make(); });
            ASSERT_TRUE(page.Open(browser, "a", *driver, mux.get(), &log, provider, context.get()));
            ASSERT_TRUE(call.Open(browser, "b", *driver, mux.get(), &log, provider, context.get()));
            OnLoop([&] {
                channels.push_back(io->CreateChannel(&call.leg));
                auto* c = static_cast<IVideoIoChannel*>(channels.back().get());
                c->Initialize(nullptr, "call", MEDIA_CODER_H264, VIDEO_CHANNEL_REMOTE_RTP, 0);
                c->Start();
                call.user.channel = c;
                channels.push_back(io->CreateChannel(&page.leg));
                auto* w = static_cast<IVideoIoChannel*>(channels.back().get());
                w->Initialize(nullptr, "page", MEDIA_CODER_VP8, VIDEO_CHANNEL_LOCAL_WEBCAM_STREAM, 0);
                w->Start();
                page.user.channel = w;
            });
            auto deadline = std::chrono::steady_clock::now() + WebRtcPeer::LIMIT;
            while (std::chrono::steady_clock::now() < deadline) {
                received = VideoReport(browser.Stats("b"), "inbound-rtp");
                if (!received.is_null() && received.value("framesDecoded", 0) >= 20) break;
            }
            sent = VideoReport(browser.Stats("a"), "outbound-rtp");
            received["codec"] = nullptr;
            for (const nlohmann::json& r : browser.Stats("b"))
                if (r.value("id", "") == received.value("codecId", "")) received["codec"] = r.value("mimeType", "");
            OnLoop([&] {
                call.user.channel = page.user.channel = nullptr;
                for (auto& c : channels) c->Close();
            });
            ASSERT_TRUE(Await([&] { return call.leg.closed.size() == 1 && page.leg.closed.size() == 1; }));
            OnLoop([&] { channels.clear(); });
        },
        [] { return true; }, 3 * kolt_test::kWaitLimitMs);
    ASSERT_FALSE(received.is_null());
    EXPECT_EQ(received.value("codec", ""), "video/H264") << received;
    EXPECT_GE(received.value("framesDecoded", 0), 20) << received;
    ASSERT_FALSE(sent.is_null());
    EXPECT_EQ(received.value("frameWidth", 0), sent.value("frameWidth", -1)) << sent << received;
    EXPECT_EQ(received.value("frameHeight", 0), sent.value("frameHeight", -1)) << sent << received;
    EXPECT_TRUE(page.leg.sent.empty()) << "the webcam stream's own packets go nowhere else";
}

// A conference of two of the page's calls on RemoteRtp channels, with our camera: each call receives
// the camera beside the other call's picture (1280x480, our four colours on the left, the picture the
// page's camera sends on the other call on the right); with priority for one call, the other receives that call's own
// pictures forwarded, at the size its camera sends. The page's cameras send 10 pictures a second, as ours.
TEST_F(VideoBrowserPagesTest, ConferenceMixesAndForwardsWithPriority) {
    if (!WebRtcPeer::Available()) GTEST_SKIP() << "no chromium-headless-shell";
    static const int colours[4][3] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {210, 16, 146}};
    NetNs ours;
    REQUIRE_NETNS(ours);
    auto theirs = std::make_unique<NetNs>();
    REQUIRE_NETNS(*theirs);
    ASSERT_TRUE(LinkBrowserNamespace(ours, *theirs));
    VideoEndpointFactory endpoints;
    MediaProvider provider(&endpoints);
    auto context = dtls_test_context("video-browser");
    WebRtcPeer browser(CameraBrowser());
    theirs.reset();
    ASSERT_TRUE(browser.Ready()) << browser.BrowserLog();
    for (const char* id : {"a", "b"}) {
        ASSERT_TRUE(browser.Do({{"op", "pc"}, {"id", id}}));
        ASSERT_TRUE(browser.Do(CameraTransceiver(id, 10))) << browser.LastReply();
    }
    BrowserPeerCall a(MEDIA_CODER_VP8), b(MEDIA_CODER_VP8);
    std::unique_ptr<CameraTicker> camera;
    nlohmann::json mixedA, mixedB, cameraA, cameraB, forwarded, sentA, receivedB;
    driver->Play(
        [&] {
            SessionOnLoop endA(*driver, a.user, a.media);
            SessionOnLoop endB(*driver, b.user, b.media);
            OnLoop([&] { Make(false, 2); });
            ASSERT_TRUE(a.Open(browser, "a", *driver, mux.get(), &log, provider, context.get()));
            ASSERT_TRUE(b.Open(browser, "b", *driver, mux.get(), &log, provider, context.get()));
            // Our pictures are stamped from the wall clock, the forwarded ones keep the page's stamps;
            // the browser drops a forwarded key frame whose stamp looks older than the pictures it
            // decoded before, so our clock runs in real time, a minute behind the page's camera on
            // call a (the page starts its stamps at random).
            ASSERT_TRUE(Await([&] { return a.user.received > 0; }));
            OnLoop([&] {
                const uint64_t behind = uint32_t(a.user.lastTimestamp - 90u * 60000u) / 90u;
                const int64_t start = get_time_ms();
                io->SetWallClock([behind, start] { return behind + uint64_t(get_time_ms() - start); });
            });
            OnLoop([&] {
                for (BrowserPeerCall* call : {&a, &b}) {
                    channels.push_back(io->CreateChannel(&call->leg));
                    auto* c = static_cast<IVideoIoChannel*>(channels.back().get());
                    c->Initialize(nullptr, call == &a ? "a" : "b", MEDIA_CODER_VP8, VIDEO_CHANNEL_REMOTE_RTP, 0);
                    c->Start();
                    call->user.channel = c;
                }
                // the camera without a local encoder: the shell's one coder thread encodes the two mixes
                DeviceRequester app{"phone"};
                io->StartVideoDeviceId(nullptr, &app, "cam", 640, 480, 0);
                camera = std::make_unique<CameraTicker>(mux.get(), [this](int i) { Frame(i); });
                camera->Start();
            });
            // the browser's decoded pictures are the events waited for, each call's in turn
            const auto mixed = PicturesOfSize(browser, {"a", "b"}, 1280, 480, 10, true);
            mixedA = mixed[0];
            mixedB = mixed[1];
            cameraA = SentPicture(browser, "a");
            cameraB = SentPicture(browser, "b");
            mixedA["received"] = VideoReport(browser.Stats("a"), "inbound-rtp");
            mixedB["received"] = VideoReport(browser.Stats("b"), "inbound-rtp");
            sentA = VideoReport(browser.Stats("a"), "outbound-rtp");
            OnLoop([&] { io->RemoteVideoPriority(nullptr, "a", true); });
            forwarded =
                PicturesOfSize(browser, {"b"}, sentA.value("frameWidth", 0), sentA.value("frameHeight", 0), 10)[0];
            receivedB = VideoReport(browser.Stats("b"), "inbound-rtp");
            OnLoop([&] {
                camera->Stop();
                a.user.channel = b.user.channel = nullptr;
                for (auto& c : channels) c->Close();
            });
            ASSERT_TRUE(Await([&] { return a.leg.closed.size() == 1 && b.leg.closed.size() == 1; }));
            OnLoop([&] {
                camera.reset();
                channels.clear();
                io->StopDevice(nullptr, "cam");
            });
        },
        [] { return true; }, 3 * kolt_test::kWaitLimitMs);
    auto median = [](const nlohmann::json& spots, int c) { return Median3(spots[0][c], spots[1][c], spots[2][c]); };
    for (auto [mixed, other] : {std::pair{&mixedA, &cameraB}, std::pair{&mixedB, &cameraA}}) {
        ASSERT_EQ(mixed->value("count", 0), 10) << "no 1280x480 pictures with another beside ours: " << *mixed;
        ASSERT_TRUE(other->is_array()) << "no picture of the page's camera";
        const nlohmann::json& halves = (*mixed)["halves"];
        for (int q = 0; q < 4; q++)
            for (int c = 0; c < 3; c++) {
                EXPECT_NEAR(median(halves[0][q], c), colours[q][c], 12)
                    << "our camera on the left, quadrant " << q << " plane " << c << ": " << halves;
                EXPECT_NEAR(median(halves[1][q], c), median((*other)[q], c), 12)
                    << "the other call's camera on the right, quadrant " << q << " plane " << c << ": " << halves
                    << " beside " << *other;
            }
    }
    ASSERT_FALSE(sentA.is_null());
    EXPECT_EQ(sentA.value("frameWidth", 0), 640) << sentA;
    EXPECT_EQ(sentA.value("frameHeight", 0), 480) << sentA;
    EXPECT_EQ(forwarded.value("count", 0), 10) << "call b does not get call a's pictures at their size " << sentA
                                               << ": " << forwarded << "; b receives " << receivedB;
    EXPECT_FALSE(b.leg.sent.empty() || !b.leg.sent.back().forwarded) << "call b's last packets are forwarded";
}

} // namespace video_call_test
