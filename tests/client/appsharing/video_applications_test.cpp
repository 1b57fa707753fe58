// A window of Xvfb shown as video: the image buffer in video mode lists it to the video manager,
// which captures it, encodes it with the shell's VP8 coder (in process) and sends it on a call's
// channel; ffmpeg decodes what the channel sent to the window's picture, before and after the
// window is drawn anew. The manager's close waits for the image buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client/app/localstorage.h"
#include "client/appsharing/video_applications.h"
#include "client/core/debug.h"
#include "client/video/video_io.h"
#include "client/video/video_io_channel.h"
#include "tests/support/fake_platform.h"
#include "tests/support/ivf.h"
#include "tests/support/loop_driver.h"
#include "tests/support/shell_coders.h"
#include "tests/support/task_loop.h"
#include "tests/support/test_instance_log.h"
#include "tests/support/x_client.h"
#include "tests/support/xvfb.h"

namespace video_applications_test {

// Two drawings, Text and Dark, serve both as what the X window is painted with and as the
// reference the decoded video is measured against. Users takes the callbacks of the application
// list and of VideoIo, ChannelUser collects the encoded frames, and the test polls their fields
// until a step has taken effect. The channel's objects are created, used and destroyed in steps
// run on the loop, while waiting is done between those steps. Setup runs from coders to VideoIo to
// channel, and teardown goes the other way, waiting for each close to be reported before the
// object is destroyed.
constexpr int kWidth = 320, kHeight = 240;

// The box is tested first and so covers the text. Ink fills 12 of every 20 rows and 16 of every 24
// columns: x = 24 to 39 is ink, x = 40 to 47 is background.
uint32_t Text(int x, int y) {
    if (x >= 200 && x < 280 && y >= 150 && y < 210) return 0x3070c0;
    return (y % 20 < 12 && (x / 4) % 6 < 4 && x > 16 && x < 300) ? 0x202020 : 0xf0f0e8;
}
// Uses the same text grid as Text with light and dark exchanged and the box elsewhere. Background
// luma falls from 221 to 55, so a stale picture of Text cannot pass for this one.
uint32_t Dark(int x, int y) {
    if (x < 100 && y < 80) return 0xe0c020;
    return (y % 20 < 12 && (x / 4) % 6 < 4 && x > 16 && x < 300) ? 0xe0e0e0 : 0x203040;
}

// Luma as BT.601 limited range, the way the capture's I420 is made.
uint8_t Luma(uint32_t rgb) {
    const int r = int(rgb >> 16 & 255), g = int(rgb >> 8 & 255), b = int(rgb & 255);
    // The 128 rounds the division by 256. White gives (56100 + 128) >> 8 = 219, plus 16 is 235;
    // black gives 16.
    return uint8_t(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}

// Reads the first kWidth * kHeight bytes of the picture as its luma plane, row after row without
// padding. Chroma is not compared.
double LumaPsnr(const uint8_t* picture, uint32_t (*colour)(int, int)) {
    double se = 0;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            const double d = double(picture[size_t(y) * kWidth + size_t(x)]) - double(Luma(colour(x, y)));
            se += d * d;
        }
    const double mse = se / (double(kWidth) * kHeight);
    // Equal pictures would divide by zero, so they get a fixed high value instead.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// One object stands in for both listeners. Its fields are written by callbacks and polled through
// Await.
class Users : public UAppSharingIo, public UVideoIo {
public:
    void CloseAppSharingIoComplete(AppSharingIo*) override {}
    void AddAppSharingApplication(uint32_t id, const char* name, const char*, const char*, const char*, const char*,
                                  bool) override {
        // Matches the class name the test gives its window. The id is needed later to share and
        // unshare the application.
        if (std::string(name) == "Editor") editor = int(id);
    }
    void UpdateAppSharingApplication(uint32_t, const char*, const char*, const char*, const char*,
                                     const char*) override {}
    void RemoveAppSharingApplication(uint32_t) override {}
    void RequestAppSharingControl(uint32_t) override {}
    void MediaIoAppSharingContainerSend(const void*, size_t, uint32_t, void*, bool, uint32_t) override {}
    void CloseVideoIoComplete(IVideoIo*) override { closed = true; }
    const char* VideoIoRequesterApp(void*) override { return nullptr; }

    // -1 means not listed yet; the test waits for a value of 0 or more, so an id of 0 would count
    // as found.
    int editor = -1;
    bool closed = false;
};

class ChannelUser : public UMediaIoChannel {
public:
    void MediaIoRtpSend(const uint8_t* p, size_t n, uint32_t, uint32_t, int kind) override {
        // Copies the bytes, so the frames remain for decoding after the call returns. Other kinds
        // of video are ignored.
        if (kind == VIDEO_KIND_APPLICATION) frames.emplace_back(p, p + n);
    }
    void MediaIoRtpForward(const uint8_t*, size_t, uint32_t, int16_t, bool, int) override {}
    void MediaIoRtcpSend(const uint8_t*, size_t, int) override {}
    void MediaIoCloseComplete(IMediaIoChannel*) override { closed = true; }
    void MediaIoSendFIR() override {}

    std::vector<std::vector<uint8_t>> frames;
    bool closed = false;
};

TEST(VideoApplicationsTest, WindowIsSentAsVp8ThatDecodesToItsPicture) {
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.Running());
    kolt_test::XClient client(xvfb.Name());
    ASSERT_NE(client.d, nullptr);
    const Window window = client.Make(40, 30, kWidth, kHeight, Text, "Editor", "notes.txt");
    client.Map(window);

    TempFolder folder;
    // Set before local_storage_open runs and taken back after local_storage_close.
    setenv("TABULO_DATA_DIR", folder.path.c_str(), 1);
    TaskLoop loop;
    LoopDriver driver(loop.get());
    TestInstanceLog log("video");
    RecordingPlatform platform;
    Users users;
    ChannelUser channelUser;
    const std::string display = xvfb.Name();
    // These live outside the steps because several steps share them. They are reset by hand on the
    // loop instead of being left to the end of the test.
    std::unique_ptr<ShellCoders> coders;
    std::unique_ptr<VideoIo> io;
    std::unique_ptr<IVideoIoChannel> channel;
    driver.Play([&] {
        driver.OnLoop([&] {
            local_storage_open(loop.get());
            coders = std::make_unique<ShellCoders>(loop.get());
            io = std::make_unique<VideoIo>(loop.get(), &platform, &log, false);
            io->Initialize(&users, nullptr, &users);
            io->SetTranscoderMaker(coders->Maker());
            io->SetCapturePeriod(100);
            IIoMux* mux = loop.get();
            // mux is a local of this step and is captured by value, since the maker may run after
            // the step has ended. The log and display it refers to belong to the test body and
            // outlive it.
            io->SetApplicationsMaker([&, mux](UVideoApplications* u) {
                return appsharing::VideoApplications::Create(mux, u, &log, appsharing::ImageBufferOptions(),
                                                             display.c_str());
            });
            channel = io->CreateChannel(&channelUser);
            static_cast<VideoIoChannel*>(channel.get())
                ->Initialize(nullptr, "call", MEDIA_CODER_VP8, VIDEO_CHANNEL_REMOTE_RTP, 0);
            channel->Start();
            // The listing arrives through AddAppSharingApplication, which fills users.editor;
            // sharing has to wait for that id.
            io->SubscribeApplications();
        });
        ASSERT_TRUE(driver.Await([&] { return users.editor >= 0; }));
        driver.OnLoop([&] { io->ShareApplication(&users, uint32_t(users.editor), false); });
        for (auto colour : {Text, Dark}) {
            client.pixels[window].colour = colour;
            client.Paint(window);
            // Counted after the painting, so that the frames waited for come on top of those sent
            // before it.
            size_t from = 0;
            driver.OnLoop([&] { from = channelUser.frames.size(); });
            // frames captured after the drawing: a few periods' worth
            ASSERT_TRUE(driver.Await([&] { return channelUser.frames.size() >= from + 6; }));
            std::vector<std::vector<uint8_t>> frames;
            // Takes a copy on the loop because the channel may go on adding frames. All frames
            // since the first are decoded, as VP8 frames build on earlier ones.
            driver.OnLoop([&] { frames = channelUser.frames; });
            const kolt_test::DecodedVp8 decoded = kolt_test::FfmpegDecode(frames, kWidth, kHeight);
            ASSERT_EQ(decoded.width, kWidth);
            ASSERT_EQ(decoded.height, kHeight);
            // One picture per frame sent, which makes the last picture that of the newest frame
            // copied.
            ASSERT_EQ(decoded.Count(), frames.size());
            // 30 dB allows a mean squared error of about 65, or some 8 luma levels, which leaves
            // room for the coder's loss.
            EXPECT_GE(LumaPsnr(decoded.Picture(decoded.Count() - 1), colour), 30.0);
        }
        driver.OnLoop([&] {
            EXPECT_EQ(io->SharingCount(), 1);
            io->UnshareApplication(&users, uint32_t(users.editor));
            channel->Close();
        });
        // The channel is destroyed after it has reported its close, and VideoIo is closed after
        // that.
        ASSERT_TRUE(driver.Await([&] { return channelUser.closed; }));
        driver.OnLoop([&] {
            channel.reset();
            io->Close();
        });
        ASSERT_TRUE(driver.Await([&] { return users.closed; }));
        driver.OnLoop([&] {
            // VideoIo was given a maker from coders, so it goes first.
            io.reset();
            coders.reset();
        });
    });
    local_storage_close();
    unsetenv("TABULO_DATA_DIR");
}

} // namespace video_applications_test
