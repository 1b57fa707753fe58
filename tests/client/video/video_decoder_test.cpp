/*
 * Checks that received H.264 and VP8 payloads are put back together into whole frames, and that
 * lossy, cut or oversized input drops a frame without spoiling the next. Payloads written as hex
 * go through Recv of a real decoder; a sink catches what the decoder hands to its transcoder as
 * "timestamp:hex" strings, which are compared with tables. A finished frame is held until a
 * payload of a later frame comes in, so Feed adds one at the end. The way back, from transcoder
 * result to picture description, is driven by calling the decoder's callback interface directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client/video/video_decoder.h"
#include "tests/support/bytes_text.h"
#include "tests/support/test_instance_log.h"
#include "tests/support/trace_keeper.h"

namespace video_decoder_test {

using kolt_test::Hex;
using kolt_test::Unhex;

// Stands in for the shell's coder: keeps every frame handed over; answers a close at once.
class FrameSink : public IMediaTranscoder {
public:
    // Both pointers are borrowed: the list belongs to the fixture and the user is whatever Create
    // passed to the factory, so both must outlive the sink.
    FrameSink(UMediaTranscoder* user, std::vector<std::string>* frames) : user(user), frames(frames) {}
    void Transcode(const uint8_t* frame, uint32_t length, uint32_t timestamp, uint32_t, int16_t, int, int, int,
                   uint32_t) override {
        // The bytes are copied as text, so the frame buffer is not needed after the call. A unit
        // 6501 stamped 3000 becomes 3000:000000016501.
        frames->push_back(std::to_string(timestamp) + ":" + Hex(frame, length));
    }
    // Answering inside the call lets a test check the close count straight after Close, with no
    // loop to run.
    void Close() override { user->TranscoderClosed(this); }

    UMediaTranscoder* user;
    std::vector<std::string>* frames;
};

class User : public UMediaDecoder {
public:
    void DecodeResult(IMediaDecoder*, const uint8_t*, uint32_t length, uint32_t timestamp, uint32_t,
                      const VideoFormat* f) override {
        // Copied, so the test can read the format after the callback has returned.
        pictures.push_back(*f);
        (void)length;
        (void)timestamp;
    }
    void MediaDecoderCloseResult(IMediaDecoder*) override { closed++; }
    std::vector<VideoFormat> pictures;
    int closed = 0;
};

// One received payload: hex bytes, timestamp, gap, marker.
struct Payload {
    std::string hex;
    uint32_t ts;
    // Nonzero where a case stands for packets lost just before this payload.
    int16_t gap;
    // True on the payload that ends a frame; a frame that never gets it is expected to be dropped.
    bool marker;
};

class VideoDecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        Debug::GetInstance();
        TraceKeeper::Start();
    }
    void TearDown() override { TraceKeeper::Stop(); }

    // The decoder is given pointers into the fixture, so it must not outlive the test. coderFrom
    // records which coder it asked the factory for.
    std::unique_ptr<IMediaDecoder> Make(int coder) {
        return IMediaDecoder::Create(&user, &log, coder, [this](UMediaTranscoder* u, int from, int to) {
            EXPECT_EQ(to, VIDEO_CODER_RAW);
            coderFrom = from;
            return std::make_unique<FrameSink>(u, &frames);
        });
    }
    // Feeds the payloads, then the first payload of a later frame, which decodes the last one.
    std::vector<std::string> Feed(int coder, const std::vector<Payload>& payloads) {
        frames.clear();
        // A new decoder for each call keeps an unfinished frame of one case out of the next.
        auto d = Make(coder);
        for (const Payload& p : payloads) {
            const std::vector<uint8_t> b = Unhex(p.hex);
            d->Recv(b.data(), b.size(), p.ts, p.gap, p.marker);
        }
        // Timestamp 999999 is used by no table, so the decoder sees a new frame and lets the
        // pending one go. 4101 is a single NAL unit; 90800001 carries the VP8 start bit and
        // picture id 0. Nothing comes after it, so this frame itself is missing from the result.
        const std::vector<uint8_t> next = coder == VIDEO_CODER_H264 ? Unhex("4101") : Unhex("90800001");
        d->Recv(next.data(), next.size(), 999999, 0, true);
        return frames;
    }

    TestInstanceLog log{"video", LOG_VIDEO};
    User user;
    std::vector<std::string> frames;
    int coderFrom = -1;
};

// 130, 129 and 128 are kept as asked, while 131 and 0 fall back to 128. The decoder's own number
// and the one given to the factory must agree.
TEST_F(VideoDecoderTest, CoderNumbersChooseTheDecoder) {
    const struct { int coder, got; } cases[] = {{130, 130}, {129, 129}, {128, 128}, {131, 128}, {0, 128}};
    for (const auto& c : cases) {
        EXPECT_EQ(Make(c.coder)->GetCoder(), c.got) << c.coder;
        EXPECT_EQ(coderFrom, c.got) << c.coder;
    }
}

// The low five bits of the first byte are the unit type. For FU-A (7c, type 28) the unit's header
// is rebuilt from the top three bits of that byte and the low five of the next: 0x60 | 0x05 =
// 0x65. In the second byte 0x80 marks the start and 0x40 the end, so 85, 05 and 45 are first,
// middle and last. In STAP-A (78, type 24) a two-byte length precedes each unit: 0003 674201, 0002
// 68ce, 0004 65888000.
TEST_F(VideoDecoderTest, H264FramesRebuiltAsAnnexB) {
    const struct {
        const char* name;
        std::vector<Payload> in;
        std::vector<std::string> out;
    } cases[] = {
        {"three FU-A fragments of an IDR",
         {{"7c85aaaa", 3000, 0, false}, {"7c05bbbb", 3000, 0, false}, {"7c45cc", 3000, 0, true}},
         {"3000:0000000165aaaabbbbcc"}},
        {"middle fragment lost", {{"7c85aaaa", 3000, 0, false}, {"7c45cc", 3000, 1, true}}, {}},
        {"STAP-A of SPS, PPS and IDR",
         {{"780003674201000268ce000465888000", 3000, 0, true}},
         {"3000:00000001674201000000016 8ce0000000165888000"}},
        {"single NAL units, two frames",
         {{"6501", 3000, 0, false}, {"6502", 3000, 0, true}, {"4103", 6000, 0, true}},
         {"3000:00000001650100000001 6502", "6000:000000014103"}},
        {"last packet without marker", {{"6501", 3000, 0, false}, {"6502", 3000, 0, false}}, {}},
        {"new frame begun after a gap", {{"6501", 3000, 2, true}}, {}},
        {"STAP-A unit running past the payload keeps the whole ones",
         {{"780002670100056801", 3000, 0, true}},
         {"3000:000000016701"}},
        {"FU-A start while one is open abandons it",
         {{"7c85aa", 3000, 0, false}, {"7c85bb", 3000, 0, false}, {"7c45cc", 3000, 0, true}},
         {"3000:0000000165bbcc"}},
        {"unsupported types add nothing",
         {{"6501", 3000, 0, false}, {"1901", 3000, 0, false}, {"1d01", 3000, 0, false}, {"1e01", 3000, 0, true}},
         {"3000:000000016501"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> want;
        for (std::string w : c.out) {
            // Blanks in the table only ease reading; the sink writes none.
            w.erase(std::remove(w.begin(), w.end(), ' '), w.end());
            want.push_back(w);
        }
        EXPECT_EQ(Feed(VIDEO_CODER_H264, c.in), want) << c.name;
    }
}

TEST_F(VideoDecoderTest, LostMiddleFragmentIsTraced) {
    // The end fragment 7c45cc has no start bit and follows a gap, so there is no open unit to add
    // it to. The IDR trace is expected even though the frame is dropped.
    Feed(VIDEO_CODER_H264, {{"7c85aaaa", 3000, 0, false}, {"7c45cc", 3000, 1, true}});
    EXPECT_TRUE(TraceKeeper::Has("::recv No start Bit available, no data, different timestamp or frame lost"));
    EXPECT_TRUE(TraceKeeper::Has("::recv h264 IDR"));
}

// In the first byte 0x80 announces an extension byte and 0x10 the start of a partition. In the
// extension 0x80 announces a picture id, whose own top bit makes it two bytes long: 90808123aa is
// start, id 8123, frame byte aa. In 90f00511223344 the f0 announces id 05, L byte 11 and byte 22,
// shared by T and K, which leaves 3344.
TEST_F(VideoDecoderTest, Vp8FramesFromTheStartPacketOnly) {
    const struct {
        const char* name;
        std::vector<Payload> in;
        std::vector<std::string> out;
    } cases[] = {
        {"key frame over two packets, one-byte picture id",
         {{"90800510aa", 3000, 0, false}, {"808005bb", 3000, 0, true}},
         {"3000:10aabb"}},
        {"two-byte picture id", {{"90808123aa", 3000, 0, false}, {"80808123bb", 3000, 0, true}}, {"3000:aabb"}},
        {"no extension: the partition index stands for the picture id",
         {{"10aa", 3000, 0, false}, {"00bb", 3000, 0, true}},
         {"3000:aabb"}},
        {"L, T and K bytes skipped", {{"90f00511223344", 3000, 0, true}}, {"3000:3344"}},
        {"S packet lost", {{"808005bb", 3000, 1, false}, {"808005cc", 3000, 0, true}}, {}},
        {"no marker", {{"90800510", 3000, 0, false}, {"808005bb", 3000, 0, false}}, {}},
        {"other picture id ignored",
         {{"90800510", 3000, 0, false}, {"808006ee", 3000, 0, false}, {"808005bb", 3000, 0, true}},
         {"3000:10bb"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Feed(VIDEO_CODER_VP8, c.in), c.out) << c.name;
    // A VP8 key frame has the lowest bit of its first byte clear, as 0x10 does.
    Feed(VIDEO_CODER_VP8, {{"90800510", 3000, 0, true}});
    EXPECT_TRUE(TraceKeeper::Has("::recv vp8 keyframe"));
}

// Payloads too short for what is read of them, and frames too large for the buffer: the frame is
// dropped, the next one decoded.
TEST_F(VideoDecoderTest, ShortPayloadsAndOversizedFramesDamageTheFrame) {
    const std::string big(2 * 1200, 'a');
    std::vector<Payload> oversized;
    // Each unit takes 1201 bytes and a four-byte start code, so 520 of them need 626600 bytes
    // where 614400 fit. Gaps and marker are in order, which leaves size as the only reason for the
    // drop.
    for (int i = 0; i < 520; i++) oversized.push_back({"41" + big, 3000, 0, i == 519});
    const struct {
        const char* name;
        int coder;
        std::vector<Payload> in;
    } cases[] = {
        {"empty H.264 payload", VIDEO_CODER_H264, {{"6501", 3000, 0, false}, {"", 3000, 0, true}}},
        {"FU-A of one byte", VIDEO_CODER_H264, {{"6501", 3000, 0, false}, {"7c", 3000, 0, true}}},
        {"H.264 frame beyond the buffer", VIDEO_CODER_H264, oversized},
        {"VP8 descriptor past the payload", VIDEO_CODER_VP8, {{"90800510", 3000, 0, false}, {"8080", 3000, 0, true}}},
        {"VP8 two-byte picture id cut", VIDEO_CODER_VP8, {{"90800510", 3000, 0, false}, {"808081", 3000, 0, true}}},
        {"VP8 start packet without frame bytes", VIDEO_CODER_VP8, {{"908005", 3000, 0, true}}},
    };
    for (const auto& c : cases) {
        std::vector<Payload> in = c.in;
        const bool h264 = c.coder == VIDEO_CODER_H264;
        // A good frame at 6000 follows the damaged one at 3000. It must come out alone, which
        // shows both the drop and the recovery.
        in.push_back({h264 ? "6509" : "9080070a", 6000, 0, true});
        const std::vector<std::string> got = Feed(c.coder, in);
        EXPECT_EQ(got, std::vector<std::string>{h264 ? "6000:000000016509" : "6000:0a"}) << c.name;
    }
}

TEST_F(VideoDecoderTest, FrameFillingTheBufferExactlyIsDecoded) {
    // 511 units of 1198 bytes, each behind four bytes of start code: 614222, then one that ends at 614400.
    std::vector<Payload> in;
    for (int i = 0; i < 511; i++) in.push_back({"41" + std::string(2 * 1197, 'b'), 3000, 0, false});
    // The filler is 614400 - 614222 - 5 = 173 bytes; with start code and header the unit ends on
    // the buffer's last byte.
    in.push_back({"41" + std::string(2 * (614400 - 511 * 1202 - 5), 'c'), 3000, 0, true});
    const std::vector<std::string> got = Feed(VIDEO_CODER_H264, in);
    ASSERT_EQ(got.size(), 1u);
    // Five characters for "3000:" and two hex digits for each byte.
    EXPECT_EQ(got[0].size(), 5 + 2 * 614400u);
}

TEST_F(VideoDecoderTest, PicturesDescribedForTheUser) {
    // An I420 picture takes one and a half bytes a pixel: 640 × 480 gives 460800, written here as
    // 480 * 960. The 640 × 960 case is hd at 700 kbit/s yet keeps aspect 4, so the aspect does not
    // follow the hd flag.
    const struct {
        int w, h, stride;
        uint32_t size, kbps, ax;
        uint8_t hd;
    } cases[] = {{1920, 1080, 1920, 1080 * 2880, 700, 16, 1},
                 {640, 480, 640, 480 * 960, 350, 4, 0},
                 {1280, 720, 1280, 720 * 1920, 700, 16, 1},
                 {640, 960, 640, 960 * 960, 700, 4, 1}};
    auto d = Make(VIDEO_CODER_VP8);
    // The decoder is also the user of its transcoder; this cast reaches that side, so results can
    // be fed in without any coding.
    auto* u = dynamic_cast<UMediaTranscoder*>(d.get());
    ASSERT_NE(u, nullptr);
    const uint8_t pixel = 0;
    // One byte can stand for a whole picture because User keeps only the format.
    for (const auto& c : cases) u->TranscodeResult(nullptr, &pixel, 1, 90, 6000, 0, c.w, c.h, c.stride, 0);
    ASSERT_EQ(user.pictures.size(), 4u);
    for (size_t i = 0; i < 4; i++) {
        const VideoFormat& f = user.pictures[i];
        const auto& c = cases[i];
        EXPECT_EQ(f.width, uint32_t(c.w));
        EXPECT_EQ(f.codedHeight, uint32_t(c.h));
        EXPECT_EQ(f.frameSize, c.size);
        EXPECT_EQ(f.bitRateKbps, c.kbps);
        EXPECT_EQ(f.bitRate, c.kbps * 1000);
        EXPECT_EQ(f.hd, c.hd);
        EXPECT_EQ(f.aspectX, c.ax);
        EXPECT_EQ(f.pixelFormat, VIDEO_PIXEL_I420);
        EXPECT_EQ(f.fpsNumerator, 15u);
    }
    // 1280 × 720 is hd by its width only (>= 1080).
}

TEST_F(VideoDecoderTest, NothingReachesTheTranscoderAfterClose) {
    auto d = Make(VIDEO_CODER_H264);
    const std::vector<uint8_t> a = Unhex("6501"), b = Unhex("4102");
    // This frame is complete but still held back. Without the close, the payload at 6000 would
    // send it out.
    d->Recv(a.data(), a.size(), 3000, 0, true);
    d->Close();
    EXPECT_EQ(user.closed, 1);
    d->Recv(b.data(), b.size(), 6000, 0, true);
    // A direct call to Decode must be stopped as well as the path through Recv.
    d->Decode(a.data(), a.size(), 1);
    EXPECT_TRUE(frames.empty());
}

} // namespace video_decoder_test
