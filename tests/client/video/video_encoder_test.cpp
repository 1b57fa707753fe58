/*
 * Checks which frames the encoder passes to its transcoder and with what flags, and how it answers
 * key-frame requests, packet losses and, when sharing, a tight bit budget. Frame hands in one
 * sample and reads the outcome from the flags list that the coder appends to, so a list that has
 * not grown means a dropped frame. Coded results come back at once when answer is nonzero, or else
 * from the test itself through the encoder's UMediaTranscoder side. Tests of timed behaviour put a
 * TestClock on the mux and wait on the loop before they look at bounds, delays or later frames.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "client/video/video_encoder.h"
#include "tests/support/loop_driver.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_instance_log.h"
#include "tests/support/trace_keeper.h"

namespace video_encoder_test {

// Stands in for the shell's coder: keeps the flags of every frame and, when asked, answers at once
// with a coded frame of `answer` bytes that carries the key-frame flag it was given.
class Coder : public IMediaTranscoder {
public:
    // The coder holds pointers, so a test can set answer after Make and still have it used for the
    // next frame. Both targets must outlive the encoder.
    Coder(UMediaTranscoder* user, std::vector<uint32_t>* flags, uint32_t* answer)
        : user(user), flags(flags), answer(answer) {}
    void Transcode(const uint8_t*, uint32_t, uint32_t timestamp, uint32_t, int16_t, int, int, int,
                   uint32_t f) override {
        flags->push_back(f);
        // The result arrives while EncodeSample is still running, so the size of this frame is
        // known before the next one is handed in. Zero means no result at all.
        if (*answer) {
            std::vector<uint8_t> coded(*answer);
            user->TranscodeResult(this, coded.data(), *answer, timestamp, 0, 0, 0, 0, 0, f & VIDEO_ENCODE_KEY_FRAME);
        }
    }
    void Close() override { user->TranscoderClosed(this); }

private:
    UMediaTranscoder* user;
    std::vector<uint32_t>* flags;
    uint32_t* answer;
};

class User : public UMediaEncoder {
public:
    void EncodeResult(IMediaEncoder*, const uint8_t*, uint32_t, uint32_t, uint32_t) override { results++; }
    void MediaEncoderCloseResult(IMediaEncoder*) override { closed++; }
    int results = 0, closed = 0;
};

// A flag raised by a timer on the same mux as the encoder, so a test can wait for a stretch of
// that loop's time.
class Later : public UTimer {
public:
    explicit Later(IIoMux* mux) : timer(mux, this) {}
    void TimerOnTimeout(ITimer*) override { fired = true; }
    void Start(unsigned ms) {
        // Cleared before the timer starts, so one object can be awaited several times.
        fired = false;
        timer.Start(ms);
    }
    ITimer timer;
    bool fired = false;
};

class VideoEncoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        Debug::GetInstance();
        TraceKeeper::Start();
        mux.reset(IIoMux::Create(0));
        driver = std::make_unique<LoopDriver>(mux.get());
        format.width = 640;
        format.height = 480;
        format.stride = 640;
        format.bitRateKbps = 2000;
        format.fpsNumerator = 15;
        format.fpsDenominator = 1;
        format.pixelFormat = VIDEO_PIXEL_I420;
    }
    void TearDown() override {
        // The encoder and the driver are both built on the mux, so they go before it.
        encoder.reset();
        driver.reset();
        mux.reset();
        TraceKeeper::Stop();
    }
    // Each call puts a new encoder in place, so requests and quantiser bounds do not carry over
    // between cases. The sharing flag has to be in the format before Initialize reads it.
    IMediaEncoder& Make(int coder, bool sharing) {
        flags.clear();
        encoder = IMediaEncoder::Create(mux.get(), &user, &log, coder, [this](UMediaTranscoder* u, int from, int to) {
            EXPECT_EQ(from, VIDEO_CODER_RAW);
            (void)to;
            return std::make_unique<Coder>(u, &flags, &answer);
        });
        format.appSharing = sharing;
        encoder->Initialize(format);
        return *encoder;
    }
    // Encodes one frame; whether it went out as a key frame (-1: it was dropped).
    int Frame(uint32_t timestamp = 0) {
        const size_t before = flags.size();
        // The coder ignores the pixels, so four bytes do for a 640 × 480 format.
        const uint8_t pixels[4] = {};
        encoder->EncodeSample(pixels, sizeof pixels, timestamp, 66, format);
        if (flags.size() == before) return -1;
        return int(flags.back() & VIDEO_ENCODE_KEY_FRAME);
    }
    // The cast result is dereferenced unchecked, so call this only while a VP8 encoder is in
    // place.
    VideoEncoderVPX& Vpx() { return *dynamic_cast<VideoEncoderVPX*>(encoder.get()); }

    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<LoopDriver> driver;
    TestInstanceLog log{"video", LOG_VIDEO};
    User user;
    VideoFormat format;
    std::unique_ptr<IMediaEncoder> encoder;
    std::vector<uint32_t> flags;
    // Size in bytes of the coded frame that Coder returns; at 0 it stays silent and a test may
    // deliver results itself.
    uint32_t answer = 0;
};

// The word holds the bit rate in kbit/s from bit 16, the upper quantiser bound from bit 10, the
// lower one from bit 4 and the key-frame flag in bit 0. Sharing starts at 12/45 instead of 4/63
// and sets bit 2. For H.264 the bounds stay zero and only the rate is filled in.
TEST_F(VideoEncoderTest, FlagsWordOfAFrame) {
    Make(VIDEO_CODER_VP8, false);
    encoder->FullIntraRequest();
    ASSERT_EQ(Frame(), 1);
    EXPECT_EQ(flags.back(), 2000u << 16 | 63u << 10 | 4u << 4 | 1u);
    Make(VIDEO_CODER_VP8, true);
    Frame();
    EXPECT_EQ(flags.back(), 2000u << 16 | 45u << 10 | 12u << 4 | 4u);
    Make(VIDEO_CODER_H264, false);
    Frame();
    EXPECT_EQ(flags.back(), 2000u << 16);
    EXPECT_EQ(encoder->GetCoder(), VIDEO_CODER_H264);
}

// Requests are not counted: two before the same frame give one key frame, and the frame after it
// is an ordinary one.
TEST_F(VideoEncoderTest, H264ServesEveryRequestWithTheNextFrame) {
    Make(VIDEO_CODER_H264, false);
    encoder->FullIntraRequest();
    encoder->FullIntraRequest();
    EXPECT_EQ(Frame(), 1);
    EXPECT_EQ(Frame(), 0);
    encoder->FullIntraRequest();
    encoder->EncodeSample(nullptr, 0, 0, 0, format); // a null frame takes the demand
    EXPECT_EQ(Frame(), 0);
}

// The first request is served by the next frame, and the others are merged into one key frame that
// comes due three seconds later. The frames at 100 and 3100 are therefore key frames, while those
// at 200, 3200 and 6200 are not.
TEST_F(VideoEncoderTest, ThreeRequestsInASecondGiveKeyFramesNowAndThreeSecondsLater) {
    TestClock clock(mux.get(), 1000, 50);
    Later later(mux.get());
    std::vector<int> keys;
    driver->Play([&] {
        driver->OnLoop([&] {
            Make(VIDEO_CODER_VP8, true);
            for (int i = 0; i < 3; i++) encoder->FullIntraRequest();
            keys.push_back(Frame(100));
            keys.push_back(Frame(200));
            // One millisecond past the three seconds, so that the postponed key frame is due when
            // the wait ends.
            later.Start(3001);
        });
        EXPECT_TRUE(driver->Await([&] { return later.fired; }));
        driver->OnLoop([&] {
            keys.push_back(Frame(3100));
            keys.push_back(Frame(3200));
            later.Start(3001);
        });
        EXPECT_TRUE(driver->Await([&] { return later.fired; }));
        // Another three seconds on, no request is left over: three requests give two key frames,
        // not three.
        driver->OnLoop([&] { keys.push_back(Frame(6200)); });
    });
    EXPECT_EQ(keys, (std::vector<int>{1, 0, 1, 0, 0}));
}

// Each delay is 2500 ms longer than the one before, and their running sums are the times of the
// steps. The window of 4000 to 20000 takes in 5000 to 17500 and leaves shorter and longer timers
// out of the comparison.
TEST_F(VideoEncoderTest, QualityRampAfterAKeyFrame) {
    TestClock clock(mux.get(), 1000, 100);
    driver->Play([&] {
        driver->OnLoop([&] {
            Make(VIDEO_CODER_VP8, true);
            encoder->FullIntraRequest();
            Frame(100);
        });
        // 20/30 is where the ramp ends, so by then its delays have been recorded.
        EXPECT_TRUE(driver->Await([&] { return Vpx().QMin() == 20 && Vpx().QMax() == 30; }));
    });
    // Steps 5, 12.5, 22.5, 35, 50 and 67.5 s after the key frame, then none.
    EXPECT_EQ(clock.DelaysWithin(4000, 20000), (std::vector<unsigned>{5000, 7500, 10000, 12500, 15000, 17500}));
}

// Small frames walk the bounds down from the ramp's first step to 40/52; a forced key frame then
// lowers them by the size of the key frame before it.
TEST_F(VideoEncoderTest, QuantiserBoundsOfSharing) {
    // The bounds depend on the size of the last key frame, and a larger one gives coarser bounds.
    // Starting from 50/60, 45000 bytes lead to 42/50, 55000 to 47/53, 65000 leave 50/60 as it is
    // and 85000 lead to 60/63.
    const struct {
        uint32_t lastKey;
        uint32_t qMin, qMax;
    } cases[] = {{55000, 47, 53}, {65000, 50, 60}, {45000, 42, 50}, {85000, 60, 63}};
    for (const auto& c : cases) {
        // The old encoder and driver must be gone before reset destroys the mux they were built
        // on.
        encoder.reset();
        driver.reset();
        mux.reset(IIoMux::Create(0));
        driver = std::make_unique<LoopDriver>(mux.get());
        TestClock clock(mux.get(), 1000, 50);
        driver->Play([&] {
            driver->OnLoop([&] {
                Make(VIDEO_CODER_VP8, true);
                auto* coder = dynamic_cast<UMediaTranscoder*>(encoder.get());
                std::vector<uint8_t> small(1999);
                // Before the ramp has made a step, small frames do not move the bounds: after
                // twenty of them they are still 12/45.
                for (int i = 0; i < 20; i++) coder->TranscodeResult(nullptr, small.data(), 1999, 0, 0, 0, 0, 0, 0, 0);
                EXPECT_EQ(Vpx().QMin(), 12u);
                EXPECT_EQ(Vpx().QMax(), 45u);
                encoder->FullIntraRequest();
                Frame(100);
            });
            // The key frame just sent starts the ramp, whose first step sets 50/60.
            EXPECT_TRUE(driver->Await([&] { return Vpx().QMin() == 50; }));
            driver->OnLoop([&] {
                EXPECT_EQ(Vpx().QMax(), 60u);
                auto* coder = dynamic_cast<UMediaTranscoder*>(encoder.get());
                std::vector<uint8_t> bytes(c.lastKey);
                // The coder is silent here, so this result is the only key frame whose size the
                // encoder learns. It must come before the request, which picks the new bounds by
                // that size.
                coder->TranscodeResult(nullptr, bytes.data(), c.lastKey, 200, 0, 0, 0, 0, 0, VIDEO_ENCODE_KEY_FRAME);
                encoder->FullIntraRequest();
                EXPECT_EQ(Frame(300), 1);
                EXPECT_EQ(Vpx().QMin(), c.qMin) << c.lastKey;
                EXPECT_EQ(Vpx().QMax(), c.qMax) << c.lastKey;
            });
        });
        // Destroyed while this round's clock and mux still exist.
        encoder.reset();
    }
    // The walk: in the 50/60 step small frames stop at 40/52.
    Make(VIDEO_CODER_VP8, true);
    auto* coder = dynamic_cast<UMediaTranscoder*>(encoder.get());
    // Calling the ramp's timeout handler by hand makes one step without running the loop.
    auto* timer = static_cast<UTimerSubclass<VideoEncoderQualityTimer>*>(&Vpx());
    timer->TimerOnTimeout(static_cast<VideoEncoderQualityTimer*>(nullptr)); // step 5000: 50/60
    ASSERT_EQ(Vpx().QMin(), 50u);
    std::vector<uint8_t> small(1999), big(2000);
    // The limit is sharp: a frame of 2000 bytes leaves the bounds alone, one of 1999 lowers them.
    coder->TranscodeResult(nullptr, big.data(), 2000, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(Vpx().QMin(), 50u);
    // Thirty small frames are more than the walk needs, so this also shows that it stops at 40/52.
    for (int i = 0; i < 30; i++) coder->TranscodeResult(nullptr, small.data(), 1999, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(Vpx().QMin(), 40u);
    EXPECT_EQ(Vpx().QMax(), 52u);
}

// 100 kbit/s allows 18750 bytes in a second; frames of 50000 bytes every 100 ms (stamped on the
// 90 kHz clock, as captures are) are dropped until the 200-frame average falls to 1250 kbit/s, and
// the next one raises it above again.
TEST_F(VideoEncoderTest, SharingDropsFramesAboveTheBudget) {
    // At 100 kbit/s the plain rate is 12500 bytes a second; the 18750 allowed are half as much
    // again. A single frame of 50000 bytes is already above that.
    format.bitRateKbps = 100;
    Make(VIDEO_CODER_VP8, true);
    answer = 50000;
    std::vector<uint32_t> encoded;
    for (uint32_t ms = 100; ms <= 1000; ms += 100)
        if (Frame(ms * 90) >= 0) encoded.push_back(ms);
    EXPECT_EQ(encoded, (std::vector<uint32_t>{100, 200, 900}));
}

// The shell's coder answers on its own thread, so a frame's result may come after later frames were
// handed in and dropped: the budget holds all the same.
TEST_F(VideoEncoderTest, SharingBudgetHoldsWhenResultsComeLate) {
    // answer stays 0 in this test, so the coder reports nothing and the loop below decides when a
    // result arrives.
    format.bitRateKbps = 100;
    Make(VIDEO_CODER_VP8, true);
    auto* coder = dynamic_cast<UMediaTranscoder*>(encoder.get());
    std::vector<uint8_t> big(50000);
    std::vector<uint32_t> encoded, waiting;
    for (uint32_t ms = 100; ms <= 2000; ms += 100) {
        // An accepted frame waits for at least one more turn. The frame of 100 is still the newest
        // in its own turn, so nothing is delivered; if 200 is accepted too, the result of 100
        // comes then.
        if (Frame(ms * 90) >= 0) waiting.push_back(ms);
        // each result comes one frame late
        if (waiting.size() > 1 || (!waiting.empty() && waiting.back() != ms)) {
            coder->TranscodeResult(nullptr, big.data(), 50000, waiting.front() * 90, 0, 0, 0, 0, 0, 0);
            encoded.push_back(waiting.front());
            waiting.erase(waiting.begin());
        }
    }
    // An accepted frame is in exactly one of the two lists, so their sum counts all that passed
    // the budget, answered or not.
    EXPECT_LE(encoded.size() + waiting.size(), 8u) << "of 20 frames of 50000 bytes at 100 kbit/s";
}

// An entry names a lost packet id and a 16-bit mask in which bit n stands for id + n + 1. 99 with
// mask 0x0001 thus covers 100, inside 100 to 105, while 90 with 0x0100 covers 99, just outside.
// Sequence numbers wrap at 65536: 65520 with 0x8000 covers 65536, that is 0, which lies within
// 65530 to 3. For a range whose first and last are equal, no key frame is expected.
TEST_F(VideoEncoderTest, NackOfAKeyFramePacketAsksForAKeyFrame) {
    const struct {
        uint16_t first, last, id, mask;
        int key;
    } cases[] = {
        {100, 105, 100, 0, 1},        {100, 105, 106, 0, 0}, {100, 105, 99, 0x0001, 1},
        {100, 105, 90, 0x0100, 0},    {100, 100, 100, 0, 0}, {65530, 3, 65534, 0, 1},
        {65530, 3, 2, 0, 1},          {65530, 3, 4, 0, 0},   {65530, 3, 65529, 0x0001, 1},
        {65530, 3, 65000, 0x8000, 0},
        // a masked id past the wrap lost a packet of the key frame too
        {65530, 3, 65520, 0x8000, 1},
    };
    for (const auto& c : cases) {
        Make(VIDEO_CODER_VP8, false);
        // Both messages are big-endian, and the record carries the last sequence number before the
        // first.
        const uint8_t record[8] = {
            0, 0, 0x10, 0, uint8_t(c.last >> 8), uint8_t(c.last), uint8_t(c.first >> 8), uint8_t(c.first)};
        encoder->KeyFrameSequences(record);
        const uint8_t entry[4] = {uint8_t(c.id >> 8), uint8_t(c.id), uint8_t(c.mask >> 8), uint8_t(c.mask)};
        encoder->RtpNackMessage(entry);
        EXPECT_EQ(Frame(), c.key) << c.first << "-" << c.last << " id " << c.id;
    }
}

TEST_F(VideoEncoderTest, NothingEncodedAfterClose) {
    Make(VIDEO_CODER_VP8, false);
    // The coder confirms the close within this call, so the count can be checked at once.
    encoder->Close();
    EXPECT_EQ(user.closed, 1);
    EXPECT_EQ(Frame(), -1);
}

} // namespace video_encoder_test
