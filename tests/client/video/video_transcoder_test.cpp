/*
 * Exercises VideoTranscoder with the shell replaced by a recording platform. Outgoing frames show
 * up as text in platform.calls, while the shell's answers are played by calling
 * video_transcoder_result by hand with a slot number; the transcoder holding that slot passes them
 * on to users.lines. A close without a slot is told through the mux, so tests of it wrap Close in
 * OnLoop and look at the lines afterwards. Transcoders are locals of the test bodies, so they are
 * gone before TearDown frees the mux.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/video/video_transcoder.h"
#include "tests/support/fake_platform.h"
#include "tests/support/loop_driver.h"
#include "tests/support/test_instance_log.h"
#include "tests/support/trace_keeper.h"

namespace video_transcoder_test {

class Users : public UMediaTranscoder {
public:
    std::vector<std::string> lines;
    void TranscodeResult(IMediaTranscoder*, const uint8_t* data, uint32_t length, uint32_t timestamp, uint32_t duration,
                         int16_t sequenceDiff, int width, int height, int stride, uint32_t flags) override {
        // The bytes are taken as text, so tests pass printable ones: 'v', 'p', '8' with timestamp
        // 180000 starts the line "result vp8 180000".
        lines.push_back("result " + std::string(reinterpret_cast<const char*>(data), length) + " " +
                        std::to_string(timestamp) + " " + std::to_string(duration) + " " +
                        std::to_string(sequenceDiff) + " " + std::to_string(width) + "x" + std::to_string(height) +
                        " " + std::to_string(stride) + " " + std::to_string(flags));
    }
    void TranscoderClosed(IMediaTranscoder*) override { lines.push_back("closed"); }
};

class VideoTranscoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        Debug::GetInstance();
        TraceKeeper::Start();
        mux.reset(IIoMux::Create(0));
        driver = std::make_unique<LoopDriver>(mux.get());
    }
    void TearDown() override {
        // The driver was built on the raw mux pointer, so it goes first.
        driver.reset();
        mux.reset();
        TraceKeeper::Stop();
    }
    std::unique_ptr<VideoTranscoder> Make(int from, int to) {
        return std::make_unique<VideoTranscoder>(mux.get(), &platform, &users, &log, from, to);
    }
    // Runs the script on the loop, then one more pass so that what it posted has run.
    void OnLoop(std::function<void()> script) {
        driver->Play([&] {
            driver->OnLoop(script);
            driver->OnLoop([] {});
        });
    }
    void Frame(VideoTranscoder& t) {
        static const uint8_t bytes[] = {1, 2, 3, 4};
        t.Transcode(bytes, sizeof bytes, 9000, 3000, 0, 640, 480, 640, 0);
    }

    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<LoopDriver> driver;
    RecordingPlatform platform;
    Users users;
    TestInstanceLog log{"video", LOG_VIDEO};
};

TEST_F(VideoTranscoderTest, CodersTravelAsBridgeCodes) {
    const struct {
        int coder, code;
    } cases[] = {{VIDEO_CODER_H264, 2}, {VIDEO_CODER_VP8, 1}, {VIDEO_CODER_RAW, 0}, {VIDEO_CODER_VP9, -1}, {131, -1}};
    // VP9 and the unlisted 131 both give -1; a later test shows that such a coder takes no slot.
    for (const auto& c : cases) EXPECT_EQ(VideoTranscoder::BridgeCode(c.coder), c.code) << c.coder;
}

TEST_F(VideoTranscoderTest, FirstFrameTakesLowestFreeSlotFreedOnlyByTheEmptyAnswer) {
    auto a = Make(VIDEO_CODER_RAW, VIDEO_CODER_VP8);
    auto b = Make(VIDEO_CODER_H264, VIDEO_CODER_RAW);
    auto c = Make(VIDEO_CODER_RAW, VIDEO_CODER_H264);
    // Construction takes no slot; the first frame does.
    EXPECT_EQ(a->Slot(), -1);
    Frame(*a);
    Frame(*b);
    EXPECT_EQ(a->Slot(), 0);
    EXPECT_EQ(b->Slot(), 1);
    // The last two numbers are the bridge codes of the pair: raw to VP8 is 0,1 here, and H264 to
    // raw is 2,0 in the next call.
    EXPECT_EQ(platform.calls.at(0), "VideoTranscode 0,9000,3000,0,1,4,640,480,640,0,0,1");
    EXPECT_EQ(platform.calls.at(1), "VideoTranscode 1,9000,3000,0,1,4,640,480,640,0,2,0");

    a->Close();
    // Close on a held slot sends one more call, zero everywhere except for the target code 1.
    EXPECT_EQ(platform.calls.at(2), "VideoTranscode 0,0,0,0,0,0,0,0,0,0,0,1");
    Frame(*c); // slot 0 still waits for the shell's answer
    EXPECT_EQ(c->Slot(), 2);
    // Null data with zero length is the empty answer: it frees slot 0 and tells the user "closed",
    // here without a loop pass.
    video_transcoder_result(0, 0, 0, 0, 0, nullptr, 0, 0, 0, 0);
    EXPECT_EQ(a->Slot(), -1);
    EXPECT_EQ(users.lines, std::vector<std::string>{"closed"});
    auto d = Make(VIDEO_CODER_VP8, VIDEO_CODER_RAW);
    Frame(*d);
    // Slots 1 and 2 are still held, so the lowest free one is 0 again, not 3.
    EXPECT_EQ(d->Slot(), 0);
}

TEST_F(VideoTranscoderTest, ResultsReachTheUserOfTheSlotAndLateOnesAreIgnored) {
    auto a = Make(VIDEO_CODER_RAW, VIDEO_CODER_VP8);
    Frame(*a);
    const uint8_t coded[] = {'v', 'p', '8'};
    video_transcoder_result(0, 180000, 3000, int16_t(-2), sizeof coded, coded, 640, 480, 640, 1);
    video_transcoder_result(5, 1, 1, 0, sizeof coded, coded, 640, 480, 640, 1); // nobody there
    EXPECT_EQ(users.lines, std::vector<std::string>{"result vp8 180000 3000 -2 640x480 640 1"});
    a.reset(); // its slot is empty again: a result for it is ignored
    video_transcoder_result(0, 1, 1, 0, sizeof coded, coded, 640, 480, 640, 1);
    // With slots numbered 0 to 7, -1 and 8 fall just outside the range on either side.
    video_transcoder_result(-1, 1, 1, 0, sizeof coded, coded, 640, 480, 640, 1);
    video_transcoder_result(8, 1, 1, 0, sizeof coded, coded, 640, 480, 640, 1);
    EXPECT_EQ(users.lines.size(), 1u);
}

TEST_F(VideoTranscoderTest, NinthTranscoderDropsItsFramesAndClosesWithoutTheShell) {
    std::vector<std::unique_ptr<VideoTranscoder>> eight;
    for (int i = 0; i < VideoTranscoder::SLOTS; i++) {
        eight.push_back(Make(VIDEO_CODER_RAW, VIDEO_CODER_VP8));
        Frame(*eight.back());
    }
    auto ninth = Make(VIDEO_CODER_RAW, VIDEO_CODER_VP8);
    const size_t sent = platform.calls.size();
    Frame(*ninth);
    Frame(*ninth);
    EXPECT_EQ(ninth->Slot(), -1);
    EXPECT_EQ(platform.calls.size(), sent);
    // Both dropped frames leave a trace of their own, unlike a pair without a coder, which is
    // traced once.
    EXPECT_EQ(TraceKeeper::With("VideoTranscoder::Transcode out of transcoders").size(), 2u);
    // No slot is held, so there is no answer to wait for and "closed" comes from the loop.
    OnLoop([&] { ninth->Close(); });
    EXPECT_EQ(platform.calls.size(), sent);
    EXPECT_EQ(users.lines, std::vector<std::string>{"closed"});
}

TEST_F(VideoTranscoderTest, UnusedTranscoderClosesSilentlyFromTheLoop) {
    auto a = Make(VIDEO_CODER_H264, VIDEO_CODER_RAW);
    OnLoop([&] {
        a->Close();
        EXPECT_TRUE(users.lines.empty()); // posted, not told at once
    });
    EXPECT_TRUE(platform.calls.empty());
    EXPECT_EQ(users.lines, std::vector<std::string>{"closed"});
}

TEST_F(VideoTranscoderTest, CodersTheShellLacksTakeNoSlotAndDropFramesTracedOnce) {
    // VP9 used to travel as raw (0): its pictures were coded as VP8 and its bytes read as a picture.
    const std::pair<int, int> pairs[] = {{VIDEO_CODER_RAW, VIDEO_CODER_VP9},
                                         {VIDEO_CODER_VP9, VIDEO_CODER_RAW},
                                         {VIDEO_CODER_RAW, 131},
                                         {131, VIDEO_CODER_RAW}};
    for (const auto& [from, to] : pairs) {
        // Traces of the previous pair are cleared, so the count of 1 below covers just this pair's
        // two frames.
        TraceKeeper::Clear();
        auto t = Make(from, to);
        Frame(*t);
        Frame(*t);
        EXPECT_EQ(t->Slot(), -1) << from << "->" << to;
        EXPECT_EQ(TraceKeeper::With("no coder for this pair").size(), 1u) << from << "->" << to;
    }
    EXPECT_TRUE(platform.calls.empty());
    auto vp9 = Make(VIDEO_CODER_RAW, VIDEO_CODER_VP9);
    OnLoop([&] { vp9->Close(); });
    EXPECT_TRUE(platform.calls.empty());
    // The one line comes from vp9: the four transcoders above were destroyed without Close, which
    // tells the user nothing.
    EXPECT_EQ(users.lines, std::vector<std::string>{"closed"});
}

} // namespace video_transcoder_test
