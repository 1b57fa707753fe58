/*
 * Plays the shell's side of the webcam interface: free webcam_event_* functions feed cameras and
 * pictures in, and the recording platform collects the calls going out. The events name a camera
 * id but no provider, so they reach the providers alive at that moment, and the callbacks end as
 * lines in Users. Closing, and querying with cameras present, are finished by work posted to the
 * mux; those tests therefore act inside OnLoop and compare the lines after it returns. Users is
 * declared before its provider in the tests, so it outlives it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/core/debug.h"
#include "client/video/webcam_provider.h"
#include "tests/support/fake_platform.h"
#include "tests/support/loop_driver.h"

namespace {

// Video traces on, so that each one is formatted.
class VideoLog : public IInstanceLog {
public:
    VideoLog() { logFlags = LOG_VIDEO; }
    const char* GetAppName() const override { return "video"; }
    const char* GetAppDomain() const override { return "test"; }
};

// Writes down every callback as a line.
class Users : public UWebcam, public UWebcamProvider, public URenderVideoProvider {
public:
    std::vector<std::string> lines;
    std::vector<VideoFormat> formats;

    void WebcamSample(IWebcam* w, const uint8_t*, uint32_t length, uint32_t timestamp, uint32_t duration,
                      const VideoFormat& f) override {
        // The picture is recorded by its length alone; its format is copied into formats, so it
        // can be checked after the event has returned.
        lines.push_back("sample " + std::string(w->Id()) + " " + std::to_string(length) + " " +
                        std::to_string(timestamp) + " " + std::to_string(duration));
        formats.push_back(f);
    }
    void WebcamLost(IWebcam* w, uint64_t ctx) override { Add("lost", w, ctx); }
    void WebcamFailed(IWebcam* w, uint64_t ctx) override { Add("failed", w, ctx); }
    void WebcamAdded(IWebcam* w, uint64_t ctx) override { Add("added", w, ctx); }
    void WebcamQueryResult(uint64_t ctx) override { lines.push_back("query " + std::to_string(ctx)); }
    void WebcamClosed(IWebcam* w) override { lines.push_back("closed " + std::string(w->Id())); }
    void WebcamProviderCloseResult() override { lines.push_back("provider closed"); }
    void RenderVideoProviderCloseResult() override { lines.push_back("render closed"); }

private:
    void Add(const char* what, IWebcam* w, uint64_t ctx) {
        // The context is printed in decimal, so an event sent with "0x1f" reads 31 in the line.
        lines.push_back(std::string(what) + " " + w->Id() + " " + std::to_string(ctx) + " " +
                        std::to_string(w->Flags()) + " " + w->Description());
    }
};

class WebcamProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        mux.reset(IIoMux::Create(0));
        driver = std::make_unique<LoopDriver>(mux.get());
    }
    void TearDown() override {
        driver.reset();
        mux.reset();
    }
    std::unique_ptr<WebcamProvider> Make(Users& u) {
        // One object takes both user roles, so camera and provider callbacks share one list and
        // their order can be compared.
        return std::make_unique<WebcamProvider>(mux.get(), &platform, &u, &u, &log);
    }
    // Runs the script on the loop, then one more pass so that what it posted has run.
    void OnLoop(std::function<void()> script) {
        driver->Play([&] {
            driver->OnLoop(script);
            driver->OnLoop([] {});
        });
    }

    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<LoopDriver> driver;
    RecordingPlatform platform;
    VideoLog log;
};

TEST(WebcamContext, HexadecimalDigitsInOrder) {
    const std::pair<const char*, uint64_t> cases[] = {
        {"0x1f", 31}, {"(nil)", 0}, {"", 0}, {nullptr, 0}, {"0x7ffd-AB", 0x7ffdab}, {"zz9", 9},
    };
    // Hexadecimal digits of either case are gathered and other characters skipped: "0x7ffd-AB"
    // gives 0,7,f,f,d,A,B, hence 0x7ffdab. Text without such a digit, like "(nil)", and a null
    // pointer give 0.
    for (const auto& [text, value] : cases) EXPECT_EQ(webcam_context_value(text), value) << (text ? text : "null");
    // The temporary string lives to the end of the full expression, so its c_str() is still valid
    // inside the call.
    EXPECT_EQ(webcam_context_value(webcam_context_text(reinterpret_cast<void*>(0x5eed)).c_str()), 0x5eedu);
}

TEST_F(WebcamProviderTest, AddedOnceByIdAndEventsForUnknownIdsIgnored) {
    Users u;
    auto provider = Make(u);
    webcam_event_added("cam-a", true, 0, "0x1f", "Lid camera");
    // The id is taken, so this event leaves no line, and the first description and flag stay, as
    // the "lost" line shows.
    webcam_event_added("cam-a", false, 0, "0x2", "again");
    webcam_event_added("cam-b", false, 90, nullptr, "Desk camera");
    webcam_event_failed("nobody", "0x1");
    webcam_event_removed("nobody");
    webcam_event_failed("cam-b", "0xa");
    webcam_event_query_result("0x10");
    // The true of the first event shows up as flag 65536, which is 1 << 16, and false as 0. The
    // null context of cam-b reads 0.
    EXPECT_EQ(u.lines, (std::vector<std::string>{"added cam-a 31 65536 Lid camera", "added cam-b 0 0 Desk camera",
                                                 "failed cam-b 10 0 Desk camera", "query 16"}));
    EXPECT_EQ(provider->Count(), 2u);
    EXPECT_EQ(provider->Find("cam-b")->Orientation(), 90);
    webcam_event_removed("cam-a");
    // Removal carries no context, so 0 is reported. The camera can still be read during the
    // callback and no longer counts afterwards.
    EXPECT_EQ(u.lines.back(), "lost cam-a 0 65536 Lid camera");
    EXPECT_EQ(provider->Count(), 1u);
}

TEST_F(WebcamProviderTest, EveryProviderHearsEveryEvent) {
    Users u1, u2;
    auto p1 = Make(u1);
    {
        auto p2 = Make(u2);
        webcam_event_added("cam", false, 0, "", "Camera");
        EXPECT_EQ(p1->Count(), 1u);
        EXPECT_EQ(p2->Count(), 1u);
    }
    webcam_event_query_result("0x3"); // the destroyed provider has left the list
    EXPECT_EQ(u1.lines.back(), "query 3");
    // Just the "added" line: a provider destroyed with a camera still in it tells its user
    // nothing.
    EXPECT_EQ(u2.lines.size(), 1u);
}

TEST_F(WebcamProviderTest, AQueryWithCamerasAsksTheShellOnlyOnceAllAreClosed) {
    Users u;
    std::unique_ptr<WebcamProvider> provider;
    OnLoop([&] {
        provider = Make(u);
        webcam_event_added("a", false, 0, "", "A");
        webcam_event_added("b", false, 0, "", "B");
        // With cameras present the query closes them first and keeps its context 0x42 until the
        // last one is closed.
        provider->QueryDevices(reinterpret_cast<void*>(0x42));
        provider->QueryDevices(nullptr); // pending: ignored
        EXPECT_TRUE(platform.With("DetectWebcams").empty());
    });
    EXPECT_EQ(platform.With("DetectWebcams"), (std::vector<std::string>{"DetectWebcams 0x42"}));
    EXPECT_EQ(u.lines, (std::vector<std::string>{"added a 0 0 A", "added b 0 0 B", "closed a", "closed b"}));
    EXPECT_EQ(provider->Count(), 0u);
    provider.reset();
}

TEST_F(WebcamProviderTest, CloseWithoutCamerasCompletesAfterOnePass) {
    Users u;
    std::unique_ptr<WebcamProvider> provider;
    RenderVideoProvider render(mux.get(), &u, &log);
    EXPECT_EQ(render.CreateRenderStream(nullptr, "x"), nullptr);
    OnLoop([&] {
        provider = Make(u);
        provider->Close();
        render.Close();
        // Both closes are posted, so nothing is told inside the script; the lines later come in
        // the order of the two Close calls.
        EXPECT_TRUE(u.lines.empty());
        provider->QueryDevices(nullptr); // closing: ignored
    });
    EXPECT_EQ(u.lines, (std::vector<std::string>{"provider closed", "render closed"}));
    EXPECT_TRUE(platform.With("DetectWebcams").empty());
}

TEST_F(WebcamProviderTest, CloseWithCamerasClosesEachThenCompletes) {
    Users u;
    std::unique_ptr<WebcamProvider> provider;
    OnLoop([&] {
        provider = Make(u);
        webcam_event_added("a", false, 0, "", "A");
        webcam_event_added("b", false, 0, "", "B");
        provider->Close();
    });
    EXPECT_EQ(u.lines,
              (std::vector<std::string>{"added a 0 0 A", "added b 0 0 B", "closed a", "closed b", "provider closed"}));
}

TEST_F(WebcamProviderTest, StartStopAndKeyFramesGoToTheShell) {
    Users u;
    auto provider = Make(u);
    webcam_event_added("cam", false, 0, "", "Camera");
    IWebcam* cam = provider->Find("cam");
    std::unique_ptr<VideoFormat> f = cam->Start(1280, 720, true);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->width, 1280u);
    EXPECT_EQ(f->codedHeight, 720u);
    // Start returns stride 1 and pixel format 0, while a sample's format takes both from the
    // event, as SampleFormats checks.
    EXPECT_EQ(f->stride, 1u);
    EXPECT_EQ(f->bitRate, 700000u);
    EXPECT_EQ(f->hd, 1);
    EXPECT_EQ(f->pixelFormat, 0u);
    EXPECT_EQ(f->fpsNumerator, 30u);
    EXPECT_EQ(f->aspectX, 16u);
    cam->FullIntraRequest();
    cam->Stop();
    // The second field is the text of a null pointer, "(nil)", which the check below reads back as
    // 0.
    EXPECT_EQ(platform.calls, (std::vector<std::string>{"StartWebcam cam,(nil),1280,720,1",
                                                        "WebcamFullIntraRequest cam", "StopWebcam cam"}));
    EXPECT_EQ(webcam_context_value("(nil)"), 0u);
}

TEST_F(WebcamProviderTest, SampleFormats) {
    Users u;
    auto provider = Make(u);
    webcam_event_added("cam", false, 0, "", "Camera");
    struct Case {
        int width, height;
        bool hd;
        uint32_t kbps, aspectX, aspectY;
    };
    // The aspect is picked, not reduced: 1080x720 is 3:2 and 640x960 is 2:3, yet both come out as
    // 4:3. 640x480 and 640x960 differ in height alone and still land on different sides of high
    // definition.
    const Case cases[] = {
        {1920, 1080, true, 700, 16, 9}, {640, 480, false, 350, 4, 3},
        {1080, 720, true, 700, 4, 3}, // high definition by width
        {640, 960, true, 700, 4, 3},  // and by height
        {640, 360, false, 350, 16, 9},
    };
    for (const Case& c : cases) {
        // I420 has one full-size plane and two quarter-size ones, so 640x360 needs 230400 * 3 / 2
        // = 345600 bytes.
        std::vector<uint8_t> picture(size_t(c.width) * c.height * 3 / 2, 1);
        u.formats.clear();
        webcam_event_sample("cam", 3000, uint32_t(picture.size()), picture.data(), c.width, c.height, c.width, 7);
        ASSERT_EQ(u.formats.size(), 1u) << c.width;
        const VideoFormat& f = u.formats[0];
        EXPECT_EQ(f.codedWidth, uint32_t(c.width));
        EXPECT_EQ(f.height, uint32_t(c.height));
        EXPECT_EQ(f.stride, uint32_t(c.width));
        EXPECT_EQ(f.hd, c.hd ? 1 : 0) << c.width;
        EXPECT_EQ(f.bitRateKbps, c.kbps) << c.width;
        EXPECT_EQ(f.bitRate, c.kbps * 1000);
        EXPECT_EQ(f.frameSize, picture.size());
        EXPECT_EQ(f.pixelFormat, 7u);
        EXPECT_EQ(f.sourceKind, 0u);
        EXPECT_EQ(f.fpsNumerator, 30u);
        EXPECT_EQ(f.fpsDenominator, 1u);
        EXPECT_EQ(f.aspectX, c.aspectX) << c.width;
        EXPECT_EQ(f.aspectY, c.aspectY) << c.width;
    }
    // Comes from the table's last case; the event has no duration argument, and 0 is reported for
    // it.
    EXPECT_EQ(u.lines.back(), "sample cam " + std::to_string(640 * 360 * 3 / 2) + " 3000 0");
}

// A picture shorter than its rows, or rows narrower than the picture, never reaches the encoders.
TEST_F(WebcamProviderTest, AnI420PictureShorterThanItsRowsIsDropped) {
    Users u;
    auto provider = Make(u);
    webcam_event_added("cam", false, 0, "", "Camera");
    std::vector<uint8_t> picture(640 * 360 * 3 / 2);
    // One byte short: 345599 of the 345600 that 360 rows of 640 need.
    webcam_event_sample("cam", 0, uint32_t(picture.size() - 1), picture.data(), 640, 360, 640, 7);
    // The length is right, but rows of 320 bytes cannot hold 640 pixels.
    webcam_event_sample("cam", 0, uint32_t(picture.size()), picture.data(), 640, 360, 320, 7);
    webcam_event_sample("cam", 0, uint32_t(picture.size()), nullptr, 640, 360, 640, 7);
    EXPECT_TRUE(u.formats.empty());
    // The same picture with nothing wrong gets through, which ties the three drops above to the
    // one argument changed in each.
    webcam_event_sample("cam", 0, uint32_t(picture.size()), picture.data(), 640, 360, 640, 7);
    EXPECT_EQ(u.formats.size(), 1u);
}

} // namespace
