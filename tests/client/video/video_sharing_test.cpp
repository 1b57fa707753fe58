// Applications shown as video by the video manager: the listed and remotely offered applications,
// the capture loop on a test clock and a driven wall clock, the application format and encoder
// (the shell's real VP8 coder, in process, or a recording one), what the channels get while an
// application is shown, unsharing and the close. The source of the applications is the test's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "client/app/localstorage.h"
#include "client/core/debug.h"
#include "client/video/video_io.h"
#include "client/video/video_io_channel.h"
#include "tests/support/fake_platform.h"
#include "tests/support/files.h"
#include "tests/support/ivf.h"
#include "tests/support/loop_driver.h"
#include "tests/support/shell_coders.h"
#include "tests/support/task_loop.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_instance_log.h"

namespace video_sharing_test {

using Bytes = std::vector<uint8_t>;

// The desktop's applications as the test hands them in: what the manager asks is written down.
class Source : public IVideoApplications {
public:
    explicit Source(std::vector<std::string>* lines) : lines(lines) {}
    void Capture(uint32_t id) override { lines->push_back("capture " + std::to_string(id)); }
    void Clean(uint32_t id) override { lines->push_back("clean " + std::to_string(id)); }
    void Subscribe() override { lines->push_back("subscribe"); }
    void Unsubscribe() override { lines->push_back("unsubscribe"); }
    void Close() override { lines->push_back("close"); }

private:
    std::vector<std::string>* lines;
};

// The sharing user: one line per report.
class SharingUser : public UAppSharingIo, public UVideoIo {
public:
    void CloseAppSharingIoComplete(AppSharingIo*) override {}
    void AddAppSharingApplication(uint32_t id, const char* name, const char*, const char*, const char*, const char*,
                                  bool desktop) override {
        lines.push_back("add " + std::to_string(id) + " " + name + (desktop ? " desktop" : ""));
    }
    void UpdateAppSharingApplication(uint32_t id, const char*, const char*, const char*, const char*,
                                     const char*) override {
        lines.push_back("update " + std::to_string(id));
    }
    void RemoveAppSharingApplication(uint32_t id) override { lines.push_back("remove " + std::to_string(id)); }
    void RequestAppSharingControl(uint32_t) override {}
    void MediaIoAppSharingContainerSend(const void*, size_t, uint32_t, void*, bool, uint32_t) override {}
    void CloseVideoIoComplete(IVideoIo*) override { closed = true; }
    const char* VideoIoRequesterApp(void*) override { return nullptr; }
    std::vector<std::string> Take() { return std::exchange(lines, {}); }

    std::vector<std::string> lines;
    bool closed = false;
};

// A channel's user: the kinds of what the channel sends, and its key-frame requests.
class ChannelUser : public UMediaIoChannel {
public:
    void MediaIoRtpSend(const uint8_t* p, size_t n, uint32_t, uint32_t, int kind) override {
        kinds.push_back(kind);
        frames.emplace_back(p, p + n);
    }
    void MediaIoRtpForward(const uint8_t*, size_t, uint32_t, int16_t, bool, int) override {}
    void MediaIoRtcpSend(const uint8_t*, size_t, int) override {}
    void MediaIoCloseComplete(IMediaIoChannel*) override {}
    void MediaIoSendFIR() override { firs++; }

    std::vector<int> kinds;
    std::vector<Bytes> frames;
    int firs = 0;
};

// Coders that only write down what they are given (from -> to, size, length).
struct RecordingCoders {
    class Coder : public IMediaTranscoder {
    public:
        Coder(RecordingCoders* owner, int from, int to) : owner(owner), from(from), to(to) { owner->made++; }
        void Transcode(const uint8_t*, uint32_t n, uint32_t, uint32_t, int16_t, int w, int h, int, uint32_t) override {
            owner->lines.push_back(std::to_string(from) + "->" + std::to_string(to) + " " + std::to_string(w) + "x" +
                                   std::to_string(h) + " " + std::to_string(n));
        }
        void Close() override {}

    private:
        RecordingCoders* owner;
        int from, to;
    };
    TranscoderMaker Maker() {
        return [this](UMediaTranscoder*, int from, int to) { return std::make_unique<Coder>(this, from, to); };
    }
    std::vector<std::string> lines;
    int made = 0;
};

// A grey I420 picture.
Bytes I420(int w, int h, uint8_t luma = 128) {
    Bytes b(size_t(w) * h * 3 / 2, 128);
    std::fill(b.begin(), b.begin() + ptrdiff_t(w) * h, luma);
    return b;
}

class VideoSharingTest : public ::testing::Test {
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
    // Loop thread: the manager with the test's source (windows 7 and 8, the desktop 1) and the given
    // coders; 100 ms of capture period.
    void Make(TranscoderMaker maker) {
        clock = std::make_unique<TestClock>(mux.get(), 100, 20, 5000);
        io = std::make_unique<VideoIo>(mux.get(), &platform, &log, false);
        io->Initialize(&user, nullptr, &user);
        io->SetTranscoderMaker(std::move(maker));
        io->SetWallClock([this] { return now; });
        io->SetCapturePeriod(100);
        io->SetApplicationsMaker([this](UVideoApplications* u) {
            source = u;
            return std::make_unique<Source>(&asked);
        });
        io->SubscribeApplications();
        source->ApplicationAdded(1, "Primary desktop", "", "", true);
        source->ApplicationAdded(7, "Editor", "notes.txt", "", false);
        source->ApplicationAdded(8, "Terminal", "shell", "", false);
    }
    VideoIoChannel* Channel(ChannelUser& u, const char* id, int type, uint32_t coder = MEDIA_CODER_VP8) {
        channels.push_back(io->CreateChannel(&u));
        auto* c = static_cast<VideoIoChannel*>(channels.back().get());
        c->Initialize(nullptr, id, coder, type, 0);
        c->Start();
        return c;
    }
    const ITimer* CaptureTimer(uint32_t id) const {
        for (const auto& a : io->SharedApplications())
            if (a->id == id) return a->captureTimer.get();
        return nullptr;
    }
    std::vector<std::string> Asked() { return std::exchange(asked, {}); }
    // Loop thread: the shell lists the camera "cam".
    void ListCamera() {
        io->QueryDevices(nullptr);
        webcam_event_added("cam", true, 0, "(nil)", "Camera");
        webcam_event_query_result("(nil)");
    }

    TempFolder folder;
    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<LoopDriver> driver;
    std::unique_ptr<TestClock> clock;
    std::unique_ptr<ShellCoders> coders;
    TestInstanceLog log;
    RecordingPlatform platform;
    SharingUser user;
    std::unique_ptr<VideoIo> io;
    std::vector<std::unique_ptr<IVideoIoChannel>> channels;
    UVideoApplications* source = nullptr;
    std::vector<std::string> asked;
    uint64_t now = 1000000;
};

// The source is made at the first subscription and lists the applications to the users; a second
// subscription reports the list again; unsubscribing keeps the source.
TEST_F(VideoSharingTest, SubscriptionListsTheApplications) {
    RecordingCoders recording;
    driver->Play([&] {
        driver->OnLoop([&] {
            Make(recording.Maker());
            EXPECT_EQ(Asked(), (std::vector<std::string>{"subscribe"}));
            EXPECT_EQ(user.Take(),
                      (std::vector<std::string>{"add 1 Primary desktop desktop", "add 7 Editor", "add 8 Terminal"}));
            io->SubscribeApplications();
            EXPECT_TRUE(Asked().empty());
            EXPECT_EQ(user.Take().size(), 3u) << "reported again";
            io->UnsubscribeApplications();
            EXPECT_EQ(Asked(), (std::vector<std::string>{"unsubscribe"}));
            source->ApplicationAdded(9, "Late", "", "", false);
            EXPECT_TRUE(user.Take().empty()) << "nothing is listed while unsubscribed";
            io->SubscribeApplications();
            EXPECT_EQ(Asked(), (std::vector<std::string>{"subscribe"})) << "the same source subscribes again";
        });
    });
}

// Sharing captures at once, again after 500 ms and then every capture period; a frame more than
// 50 ms after the last request asks for the next one at once and restarts the period, one sooner
// does not.
TEST_F(VideoSharingTest, CapturesAtOnceAfter500MsThenEveryPeriodOrAtOnceAfterAFrame) {
    RecordingCoders recording;
    driver->Play([&] {
        driver->OnLoop([&] {
            Make(recording.Maker());
            Asked();
            io->ShareApplication(&user, 7, false);
            EXPECT_EQ(Asked(), (std::vector<std::string>{"capture 7"}));
            EXPECT_EQ(io->SharingCount(), 1);
            ASSERT_NE(CaptureTimer(7), nullptr);
            EXPECT_EQ(clock->Delays(CaptureTimer(7)), (std::vector<unsigned>{500}));
        });
        // the test clock runs 500 ms as 25 and 100 ms as 5
        ASSERT_TRUE(driver->Await([&] { return asked.size() >= 3; }));
        driver->OnLoop([&] {
            const std::vector<unsigned> delays = clock->Delays(CaptureTimer(7));
            ASSERT_GE(delays.size(), 3u);
            EXPECT_EQ(delays[0], 500u);
            EXPECT_EQ(delays[1], 100u);
            EXPECT_EQ(delays[2], 100u);
            for (const std::string& a : Asked()) EXPECT_EQ(a, "capture 7");
            // the period of a minute (beyond the test clock) keeps the timer from asking meanwhile
            io->SetCapturePeriod(60000);
            const Bytes frame = I420(64, 48);
            now += 30; // 30 ms after the last request: nothing more
            io->ApplicationSample(7, frame.data(), frame.size(), 64, 48, 0, 9000);
            EXPECT_TRUE(Asked().empty());
            now += 51; // 51 ms after that frame: at once, with the period started anew
            io->ApplicationSample(7, frame.data(), frame.size(), 64, 48, 0, 9000);
            EXPECT_EQ(Asked(), (std::vector<std::string>{"capture 7"}));
            EXPECT_EQ(clock->Delays(CaptureTimer(7)).back(), 60000u);
        });
    });
}

// The first frame sets the application format and makes the encoder with the coder for application
// frames (VP8); a frame of another size changes the format, not the encoder; frames are ignored
// while nothing is shared.
TEST_F(VideoSharingTest, FirstFrameMakesTheFormatAndEncoderASizeChangeOnlyTheFormat) {
    RecordingCoders recording;
    driver->Play([&] {
        driver->OnLoop([&] {
            Make(recording.Maker());
            const Bytes hd = I420(1280, 720), xga = I420(1024, 768);
            io->ApplicationSample(7, hd.data(), hd.size(), 1280, 720, 0, 4500);
            EXPECT_EQ(io->AppEncoder(), nullptr) << "nothing shared";
            io->ShareApplication(&user, 7, false);
            io->ApplicationSample(7, hd.data(), hd.size(), 1280, 720, 0, 4500);
            const VideoFormat& f = io->AppFormat();
            EXPECT_EQ(f.frameSize, 1382400u);
            EXPECT_EQ(f.width, 1280u);
            EXPECT_EQ(f.codedHeight, 720u);
            EXPECT_EQ(f.stride, 1280u);
            EXPECT_EQ(f.fpsNumerator, 20u);
            EXPECT_EQ(f.fpsDenominator, 1u);
            EXPECT_EQ(f.pixelFormat, VIDEO_PIXEL_I420);
            EXPECT_EQ(f.sourceKind, 1u);
            EXPECT_EQ(f.appSharing, 1);
            EXPECT_EQ(f.bitRateKbps, 1000u);
            const IMediaEncoder* encoder = io->AppEncoder();
            ASSERT_NE(encoder, nullptr);
            EXPECT_EQ(encoder->GetCoder(), int(MEDIA_CODER_VP8));
            io->ApplicationSample(7, xga.data(), xga.size(), 1024, 768, 4500, 4500);
            EXPECT_EQ(io->AppFormat().frameSize, 1024u * 768u * 3u / 2u);
            EXPECT_EQ(io->AppEncoder(), encoder);
            EXPECT_EQ(recording.made, 1);
            EXPECT_EQ(recording.lines,
                      (std::vector<std::string>{"0->129 1280x720 1382400", "0->129 1024x768 1179648"}));
        });
    });
}

// While an application is shown its frames (the real VP8 coder's) reach every channel but the
// remote video streams, as kind 2; the last unshare closes the application encoder and asks every
// channel for a key frame.
TEST_F(VideoSharingTest, ChannelsGetApplicationFramesUntilTheLastUnshare) {
    ChannelUser rtp, stream, local;
    driver->Play([&] {
        driver->OnLoop([&] {
            coders = std::make_unique<ShellCoders>(mux.get());
            Make(coders->Maker());
            Channel(rtp, "a", VIDEO_CHANNEL_REMOTE_RTP);
            Channel(stream, "a", VIDEO_CHANNEL_REMOTE_VIDEO_STREAM);
            Channel(local, "l", VIDEO_CHANNEL_LOCAL_VIDEO_STREAM);
            io->ShareApplication(&user, 7, false);
            for (int i = 0; i < 3; i++) {
                const Bytes frame = I420(320, 240, uint8_t(40 + 60 * i));
                io->ApplicationSample(7, frame.data(), frame.size(), 320, 240, uint32_t(4500 * i), 4500);
            }
        });
        coders->Drain();
        ASSERT_TRUE(driver->Await([&] { return rtp.kinds.size() >= 3 && local.kinds.size() >= 3; }));
        driver->OnLoop([&] {
            for (int k : rtp.kinds) EXPECT_EQ(k, VIDEO_KIND_APPLICATION);
            for (int k : local.kinds) EXPECT_EQ(k, VIDEO_KIND_APPLICATION);
            EXPECT_TRUE(stream.kinds.empty());
            // a VP8 key frame first (bit 0 of the first byte clear)
            ASSERT_FALSE(rtp.frames.empty());
            EXPECT_EQ(rtp.frames[0][0] & 1, 0);
            const int firs = rtp.firs;
            Asked();
            io->ShareApplication(&user, 8, false);
            EXPECT_EQ(io->SharingCount(), 2);
            io->UnshareApplication(&user, 7);
            EXPECT_NE(io->AppEncoder(), nullptr) << "another application is still shown";
            io->UnshareApplication(&user, 8);
            EXPECT_EQ(io->SharingCount(), 0);
            EXPECT_EQ(io->AppEncoder(), nullptr);
            EXPECT_GT(rtp.firs, firs);
            EXPECT_EQ(Asked(), (std::vector<std::string>{"capture 8", "clean 7", "clean 8"}));
            // frames after the unshare are ignored
            const Bytes frame = I420(320, 240);
            io->ApplicationSample(7, frame.data(), frame.size(), 320, 240, 0, 4500);
            EXPECT_EQ(io->AppEncoder(), nullptr);
        });
    });
}

// While an application is shown the camera's frames are not encoded; afterwards they are again.
TEST_F(VideoSharingTest, CameraFramesWaitWhileAnApplicationIsShown) {
    RecordingCoders recording;
    driver->Play([&] {
        driver->OnLoop([&] {
            Make(recording.Maker());
            ListCamera();
            io->StartLocalVideoEncoder(nullptr, "local", MEDIA_CODER_VP8, 0);
            DeviceRequester app{"phone"};
            ASSERT_NE(io->StartVideoDeviceId(nullptr, &app, "cam", 160, 120, 0), nullptr);
            const Bytes camera = I420(160, 120);
            auto cameraFrame = [&] {
                webcam_event_sample("cam", 0, uint32_t(camera.size()), camera.data(), 160, 120, 160,
                                    int(VIDEO_PIXEL_I420));
            };
            io->ShareApplication(&user, 7, false);
            cameraFrame();
            EXPECT_TRUE(recording.lines.empty()) << recording.lines[0];
            io->UnshareApplication(&user, 7);
            EXPECT_TRUE(io->RemoteVideoRequested());
            cameraFrame();
            // the primary encoder and the second one, back with the session's remote coder
            EXPECT_EQ(recording.lines, (std::vector<std::string>{"0->129 160x120 28800", "0->129 160x120 28800"}));
        });
    });
}

// Applications go out in the coder the call's encoders were made with: the session's coder when its
// primary encoder is made, the remote party's when a second encoder is needed; VP8 without a call.
struct CoderCase {
    const char* name;
    void (*call)(VideoIo& io, DeviceRequester* app);
    const char* coded;
};

void Camera(VideoIo& io, DeviceRequester* app) {
    io.StartVideoDeviceId(nullptr, app, "cam", 160, 120, 0);
}
void Local(VideoIo& io, uint32_t coder) {
    io.StartLocalVideoEncoder(nullptr, "local", coder, 0);
}
void Remote(VideoIo& io, uint32_t coder) {
    io.StartRemoteVideoEncoder(nullptr, "remote", coder);
}

const CoderCase kCoderCases[] = {
    {"NoCall", [](VideoIo&, DeviceRequester*) {}, "0->129"},
    {"CameraWithoutEncoder", [](VideoIo& v, DeviceRequester* a) { Camera(v, a); }, "0->129"},
    {"H264EncoderThenCamera",
     [](VideoIo& v, DeviceRequester* a) {
         Local(v, MEDIA_CODER_H264);
         Camera(v, a);
     },
     "0->128"},
    {"CameraThenH264Encoder",
     [](VideoIo& v, DeviceRequester* a) {
         Camera(v, a);
         Local(v, MEDIA_CODER_H264);
     },
     "0->128"},
    {"Vp8LocallyH264PartyAfterTheCamera",
     [](VideoIo& v, DeviceRequester* a) {
         Local(v, MEDIA_CODER_VP8);
         Camera(v, a);
         Remote(v, MEDIA_CODER_H264);
     },
     "0->128"},
    {"H264PartyFirstVp8CameraLast",
     [](VideoIo& v, DeviceRequester* a) {
         Remote(v, MEDIA_CODER_H264);
         Local(v, MEDIA_CODER_VP8);
         Camera(v, a);
     },
     "0->128"},
    {"H264PartyFirstVp8AfterTheCamera",
     [](VideoIo& v, DeviceRequester* a) {
         Remote(v, MEDIA_CODER_H264);
         Camera(v, a);
         Local(v, MEDIA_CODER_VP8);
     },
     "0->128"},
    {"H264BothWays",
     [](VideoIo& v, DeviceRequester* a) {
         Local(v, MEDIA_CODER_H264);
         Camera(v, a);
         Remote(v, MEDIA_CODER_H264);
     },
     "0->128"},
    {"Vp8BothWays",
     [](VideoIo& v, DeviceRequester* a) {
         Local(v, MEDIA_CODER_VP8);
         Camera(v, a);
         Remote(v, MEDIA_CODER_VP8);
     },
     "0->129"},
};

void PrintTo(const CoderCase& c, std::ostream* os) {
    *os << c.name;
}

class VideoSharingCoderTest : public VideoSharingTest, public ::testing::WithParamInterface<CoderCase> {};

TEST_P(VideoSharingCoderTest, ApplicationsFollowTheCallsCoder) {
    RecordingCoders recording;
    driver->Play([&] {
        driver->OnLoop([&] {
            Make(recording.Maker());
            ListCamera();
            DeviceRequester app{"phone"};
            GetParam().call(*io, &app);
            io->ShareApplication(&user, 7, false);
            const Bytes frame = I420(64, 48);
            io->ApplicationSample(7, frame.data(), frame.size(), 64, 48, 0, 4500);
            ASSERT_NE(io->AppEncoder(), nullptr);
            ASSERT_FALSE(recording.lines.empty());
            EXPECT_EQ(recording.lines.back(), std::string(GetParam().coded) + " 64x48 4608");
        });
    });
}

INSTANTIATE_TEST_SUITE_P(Calls, VideoSharingCoderTest, ::testing::ValuesIn(kCoderCases),
                         [](const ::testing::TestParamInfo<CoderCase>& info) { return std::string(info.param.name); });

// An H.264 call shows an application as H.264 (the shell's real coder): the call's channel gets
// frames of kind 2 that ffprobe reads as H.264 of the window's size.
TEST_F(VideoSharingTest, H264CallShowsTheApplicationAsH264) {
    ChannelUser rtp;
    driver->Play([&] {
        driver->OnLoop([&] {
            coders = std::make_unique<ShellCoders>(mux.get());
            Make(coders->Maker());
            ListCamera();
            Channel(rtp, "a", VIDEO_CHANNEL_REMOTE_RTP, MEDIA_CODER_H264);
            io->StartLocalVideoEncoder(nullptr, "local", MEDIA_CODER_H264, 0);
            DeviceRequester app{"phone"};
            ASSERT_NE(io->StartVideoDeviceId(nullptr, &app, "cam", 160, 120, 0), nullptr);
            io->ShareApplication(&user, 7, false);
            for (int i = 0; i < 3; i++) {
                const Bytes frame = I420(320, 240, uint8_t(40 + 60 * i));
                io->ApplicationSample(7, frame.data(), frame.size(), 320, 240, uint32_t(4500 * i), 4500);
            }
        });
        coders->Drain();
        ASSERT_TRUE(driver->Await([&] { return rtp.kinds.size() >= 3; }));
        std::vector<Bytes> frames;
        driver->OnLoop([&] {
            for (int k : rtp.kinds) EXPECT_EQ(k, VIDEO_KIND_APPLICATION);
            frames = rtp.frames;
        });
        // (VP8 frames read as H.264 give no size)
        EXPECT_EQ(kolt_test::ProbeSize(frames, true, 320, 240), (std::pair<int, int>{320, 240}));
    });
}

// Remote applications are listed at id + 1024 and shared without captures or count; removing one
// by its remote id removes that entry, never a local application with the given id.
TEST_F(VideoSharingTest, RemoteApplicationsLiveAtIdPlus1024) {
    RecordingCoders recording;
    driver->Play([&] {
        driver->OnLoop([&] {
            Make(recording.Maker());
            user.Take();
            io->RemoteAddAppSharingApplication(7, "Slides", nullptr, nullptr, nullptr, false);
            EXPECT_EQ(user.Take(), (std::vector<std::string>{"add 1031 Slides"}));
            Asked();
            io->ShareApplication(&user, 1031, false);
            EXPECT_EQ(io->SharingCount(), 0);
            EXPECT_EQ(io->SharedApplications().size(), 1u);
            EXPECT_TRUE(Asked().empty());
            io->RemoteRemoveAppSharingApplication(7);
            EXPECT_EQ(user.Take(), (std::vector<std::string>{"remove 1031"}));
            EXPECT_TRUE(io->SharedApplications().empty()) << "unshared with it";
            ASSERT_EQ(io->Applications().size(), 3u);
            bool local7 = false;
            for (const auto& a : io->Applications()) local7 = local7 || a->id == 7;
            EXPECT_TRUE(local7) << "the local application 7 stays";
            EXPECT_EQ(io->SharingCount(), 0);
        });
    });
}

// A shared application that leaves the desktop is unshared first; the last remote video channel
// going away ends every share; the close unsubscribes, closes the source and completes after it.
TEST_F(VideoSharingTest, RemovalChannelLossAndClose) {
    RecordingCoders recording;
    ChannelUser rtp;
    driver->Play([&] {
        driver->OnLoop([&] {
            Make(recording.Maker());
            user.Take();
            io->ShareApplication(&user, 7, false);
            Asked();
            source->ApplicationRemoved(7);
            EXPECT_EQ(Asked(), (std::vector<std::string>{"clean 7"}));
            EXPECT_EQ(user.Take(), (std::vector<std::string>{"remove 7"}));
            EXPECT_EQ(io->SharingCount(), 0);
            VideoIoChannel* c = Channel(rtp, "a", VIDEO_CHANNEL_REMOTE_RTP);
            io->ShareApplication(&user, 8, false);
            EXPECT_EQ(io->SharingCount(), 1);
            c->Close();
            EXPECT_EQ(io->SharingCount(), 0);
            EXPECT_TRUE(io->SharedApplications().empty());
            io->ShareApplication(&user, 8, false);
            Asked();
            io->Close();
            EXPECT_EQ(Asked(), (std::vector<std::string>{"unsubscribe", "close"}));
            EXPECT_EQ(io->SharingCount(), 0);
        });
        driver->OnLoop([] {});
        driver->OnLoop([&] { EXPECT_FALSE(user.closed) << "the source has not closed yet"; });
        driver->OnLoop([&] { source->ApplicationsClosed(); });
        ASSERT_TRUE(driver->Await([&] { return user.closed; }));
    });
}

} // namespace video_sharing_test
