/*
 * Drives a video endpoint from both sides and checks what comes out. Frames go in through
 * SendFrame and received payloads through Recv, while Channel numbers and stores outgoing packets,
 * counts key-frame requests and keeps reported sequence ranges as hex text. Tests that use no
 * timers read the results straight after the call. Timed behaviour runs inside LoopDriver::Play,
 * with TestClock listing the delays of started timers and Marker giving a known later moment. Make
 * must come before SendFrame or Recv; it gives a fresh endpoint, but the channel keeps its
 * contents.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/media/media.h"
#include "client/video/video_endpoint.h"
#include "tests/support/bytes_text.h"
#include "tests/support/loop_driver.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_instance_log.h"
#include "tests/support/trace_keeper.h"

namespace video_endpoint_test {

using kolt_test::Hex;
using kolt_test::Unhex;

// The media channel's side: numbers the packets it sends as the channel does, keeps what the
// endpoint hands it.
class Channel : public UMediaEndpoint {
public:
    struct Packet {
        std::vector<uint8_t> bytes;
        uint32_t timestamp;
        bool marker;
        size_t tick; // pacing-timer starts so far
    };
    void RtpRecvResult(const uint8_t*, size_t, uint32_t, int16_t, bool) override { received++; }
    void RtpSendResult() override { framesSent++; }
    // Counts first and stores after, so with seq starting at 100 the first packet takes number
    // 101. The payload is copied, since the pointer is good for this call at least but belongs to
    // the caller. tick stays 0 unless a test sets clock; then it is the number of 30 ms timers
    // started so far, which groups packets that left in the same pacing step.
    void RtpSend(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t, bool marker) override {
        seq++;
        sent.push_back({std::vector<uint8_t>(payload, payload + length), timestamp, marker,
                        clock ? clock->DelaysWithin(30, 30).size() : 0});
    }
    void RtcpSend(const uint8_t*, size_t) override {}
    void SctpRecvResult(const uint8_t*, size_t) override {}
    void SctpMessageAcked(uint32_t) override {}
    void SctpSend(const uint8_t*, size_t, uint32_t) override {}
    // Gives the number of the last packet sent, not of the next: 100 on a new channel, 112 after
    // twelve packets.
    uint16_t GetRtpSequence() const override { return seq; }
    void SendFullIntraRequest(bool) override { firs++; }
    // Keeps the record as its type, a colon and eight bytes in hex. The tests read these as the
    // frame length in four bytes, then the last and the first sequence number in two bytes each,
    // high byte first. A record of another class fails the assertion, which leaves the method
    // before anything is stored.
    void EventReceived(int type, std::unique_ptr<MediaEventRecord> data) override {
        auto* r = dynamic_cast<VideoKeyFrameSequences*>(data.get());
        ASSERT_NE(r, nullptr);
        events.push_back(std::to_string(type) + ":" + Hex(r->bytes, 8));
    }

    // Payload sizes and markers, "size" or "size*" for the marker.
    std::vector<std::string> Shape() const {
        std::vector<std::string> out;
        for (const Packet& p : sent) out.push_back(std::to_string(p.bytes.size()) + (p.marker ? "*" : ""));
        return out;
    }

    std::vector<Packet> sent;
    std::vector<std::string> events;
    int received = 0, framesSent = 0, firs = 0;
    uint16_t seq = 100;
    // Not owned. A test that sets it has to clear it before its clock goes out of scope, because
    // RtpSend reads through it.
    TestClock* clock = nullptr;
};

// Fires once after its delay: a point in time after every timer started before with a shorter one.
class Marker : public UTimer {
public:
    explicit Marker(IIoMux* mux) : timer(mux, this) {}
    // The flag stays set until a test clears it. Starting the timer again without clearing it
    // would let the next Await succeed at once.
    void TimerOnTimeout(ITimer*) override { fired = true; }
    ITimer timer;
    bool fired = false;
};

class VideoEndpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        Debug::GetInstance();
        TraceKeeper::Start();
        mux.reset(IIoMux::Create(0));
        driver = std::make_unique<LoopDriver>(mux.get());
    }
    // The endpoint and the driver were both built on the mux, so they go first and the mux last.
    void TearDown() override {
        endpoint.reset();
        driver.reset();
        mux.reset();
        TraceKeeper::Stop();
    }
    // A second call deletes the earlier endpoint, so a reference from the earlier call is dead.
    // The new one starts with picture ID 0, no stored parameter sets and no counted key frames,
    // which is why the table tests call it for each case.
    VideoEndpoint& Make(uint32_t coder) {
        endpoint = std::make_unique<VideoEndpoint>(mux.get(), coder, &channel, &log);
        return *endpoint;
    }
    // The defaults suit tests that look at the packets right away: mode 1 sends a VP8 or AV1 frame
    // within the call, while mode 2 puts a VP8 frame in a queue that a timer empties. conf changes
    // how many queued packets leave per timer step.
    void SendFrame(const std::vector<uint8_t>& frame, uint32_t ts = 9000, uint32_t mode = 1, bool conf = false) {
        endpoint->Send(frame.data(), frame.size(), ts, 0, mode, conf);
    }
    // gap is the number of packets missing just before this one, and marker closes the frame that
    // shares the timestamp ts.
    void Recv(const std::string& hex, uint32_t ts, int16_t gap, bool marker) {
        const std::vector<uint8_t> b = Unhex(hex);
        endpoint->Recv(b.data(), b.size(), ts, gap, marker);
    }

    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<LoopDriver> driver;
    TestInstanceLog log{"video", LOG_VIDEO};
    Channel channel;
    std::unique_ptr<VideoEndpoint> endpoint;
};

// An Annex B unit behind a four-byte start code: header byte and `size` bytes in all.
std::vector<uint8_t> Nal(uint8_t header, size_t size) {
    std::vector<uint8_t> u = {0, 0, 0, 1, header};
    // The filler runs from 2 to 252. Without zeros or ones it cannot form a start code inside the
    // unit and split it in two.
    for (size_t i = 1; i < size; i++) u.push_back(uint8_t(i % 251 + 2));
    return u;
}
std::vector<uint8_t> Cat(std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(VideoEndpointTest, Vp8FramesCutIntoEqualPackets) {
    // The expected sizes follow from rounding up twice: length / 1216 gives the packet count,
    // length / count the piece size. 1217 bytes need two packets, 609 and 608, and with the 3-byte
    // descriptor these become 612 and 611. 3001 bytes give 1001, 1001 and a remaining 999.
    const struct {
        size_t length;
        std::vector<std::string> shape;
    } cases[] = {{1217, {"612", "611*"}},
                 {1216, {"1219*"}},
                 {3000, {"1003", "1003", "1003*"}},
                 {3001, {"1004", "1004", "1002*"}},
                 {1, {"4*"}}};
    for (const auto& c : cases) {
        channel.sent.clear();
        Make(MEDIA_CODER_VP8);
        SendFrame(std::vector<uint8_t>(c.length, 0x11));
        EXPECT_EQ(channel.Shape(), c.shape) << c.length;
        ASSERT_FALSE(channel.sent.empty());
        // 0x90 differs from 0x80 by the bit that marks the start of the frame, so it may appear in
        // the first packet alone. The third byte is the picture ID, 0 on a new endpoint.
        EXPECT_EQ(Hex(channel.sent[0].bytes.data(), 3), "908000") << c.length;
        for (size_t i = 1; i < channel.sent.size(); i++)
            EXPECT_EQ(Hex(channel.sent[i].bytes.data(), 3), "808000") << c.length;
    }
}

TEST_F(VideoEndpointTest, PictureIdGrowsToFifteenBits) {
    Make(MEDIA_CODER_VP8);
    const std::vector<uint8_t> frame = {0x01};
    for (int i = 0; i < 130; i++) SendFrame(frame, 3000u * i);
    ASSERT_EQ(channel.sent.size(), 130u);
    // ID 127 is the last to fit in seven bits. ID 128 sets the top bit of a two-byte field, 0x8000
    // | 0x0080 = 80 80, and the descriptor grows from three bytes to four.
    EXPECT_EQ(Hex(channel.sent[127].bytes), "90807f01");
    EXPECT_EQ(Hex(channel.sent[128].bytes), "9080808001");
    EXPECT_EQ(Hex(channel.sent[129].bytes), "9080808101");
    EXPECT_EQ(channel.framesSent, 130);
    // An empty frame still counts.
    SendFrame({});
    // The empty frame used up ID 130, so this one carries 131, written 80 83.
    SendFrame(frame);
    EXPECT_EQ(Hex(channel.sent.back().bytes), "9080808301");
}

TEST_F(VideoEndpointTest, KeyFrameReportsItsSequenceRange) {
    Make(MEDIA_CODER_VP8);
    SendFrame(std::vector<uint8_t>(1217, 0x10)); // mode 1: at once, first = last
    SendFrame(std::vector<uint8_t>(50, 0x11));   // not a key frame
    // VP8 clears the lowest bit of the first byte in a key frame, so 0x10 reports and 0x11 does
    // not. 0x04c1 is the length 1217; 0x0064 is 100, the channel's number before the frame's two
    // packets raised it to 102.
    EXPECT_EQ(channel.events, std::vector<std::string>{"2:000004c100640064"});
}

TEST_F(VideoEndpointTest, H264UnitsAsSingleStapAndFragments) {
    const std::vector<uint8_t> sps = Nal(0x67, 10), pps = Nal(0x68, 4);
    // A STAP-A costs one byte plus two per unit: 1 + 2 * (2 + 46) = 97. Fragments drop the unit's
    // header byte and add two of their own: 4999 bytes in five pieces are four of 1000 and one of
    // 999, sent as 1002 and 1001. Stored SPS and PPS (10 and 4 bytes) go ahead of an IDR frame
    // that lacks them, even ahead of its SEI, and are not doubled when the frame brings its own.
    const struct {
        const char* name;
        std::vector<std::vector<uint8_t>> frames;
        std::vector<std::string> shape; // of the last frame
    } cases[] = {
        {"two-unit access unit of 100 bytes", {Cat({Nal(0x67, 46), Nal(0x65, 46)})}, {"97*"}},
        {"one IDR of 5000 bytes", {Nal(0x65, 5000)}, {"1002", "1002", "1002", "1002", "1001*"}},
        {"unit of 1217 bytes", {Nal(0x41, 1217)}, {"610", "610*"}},
        {"unit of 1216 bytes", {Nal(0x41, 1216)}, {"1216*"}},
        {"bare IDR after stored parameter sets",
         {Cat({sps, pps, Nal(0x65, 2000)}), Nal(0x65, 2000)},
         {"10", "4", "1002", "1001*"}},
        {"IDR carrying its own SPS",
         {Cat({sps, pps, Nal(0x65, 2000)}), Cat({sps, pps, Nal(0x65, 2000)})},
         {"10", "4", "1002", "1001*"}},
        {"SEI before a bare IDR",
         {Cat({sps, pps, Nal(0x65, 2000)}), Cat({Nal(0x06, 5), Nal(0x65, 2000)})},
         {"10", "4", "5", "1002", "1001*"}},
        {"three-byte start codes", {{0, 0, 1, 0x41, 7, 0, 0, 1, 0x41, 8}}, {"9*"}},
    };
    for (const auto& c : cases) {
        Make(MEDIA_CODER_H264);
        for (const auto& f : c.frames) {
            // Earlier frames of a case serve to store parameter sets; clearing here leaves the
            // last frame's packets for Shape. They are read without running the loop, so H.264
            // leaves within the call even in mode 2.
            channel.sent.clear();
            SendFrame(f, 9000, 2);
        }
        EXPECT_EQ(channel.Shape(), c.shape) << c.name;
    }
    EXPECT_TRUE(channel.events.empty());
}

TEST_F(VideoEndpointTest, H264PacketBytes) {
    Make(MEDIA_CODER_H264);
    // STAP-A: the highest NRI of its units, each behind its size.
    SendFrame(Cat({Nal(0x27, 3), Nal(0x68, 2)}));
    ASSERT_EQ(channel.sent.size(), 1u);
    // 0x27 has NRI 1 and 0x68 has NRI 3. The higher one with type 24 gives 0x60 | 0x18 = 0x78.
    EXPECT_EQ(Hex(channel.sent[0].bytes), "7800032703040002"
                                          "6803");
    channel.sent.clear();
    Make(MEDIA_CODER_H264); // no stored parameter sets
    SendFrame(Nal(0x65, 5000));
    ASSERT_EQ(channel.sent.size(), 5u);
    // 0x7c joins the NRI of 0x65 with type 28. The second byte holds type 5 plus 0x80 on the first
    // fragment and 0x40 on the last, so a middle one is plain 05.
    EXPECT_EQ(Hex(channel.sent[0].bytes.data(), 3), "7c8503");
    EXPECT_EQ(Hex(channel.sent[1].bytes.data(), 2), "7c05");
    EXPECT_EQ(Hex(channel.sent[4].bytes.data(), 2), "7c45");
    // The fragments carry the unit without its header.
    std::vector<uint8_t> rebuilt = {0x65};
    for (const auto& p : channel.sent) rebuilt.insert(rebuilt.end(), p.bytes.begin() + 2, p.bytes.end());
    const std::vector<uint8_t> unit = Nal(0x65, 5000);
    EXPECT_EQ(rebuilt, std::vector<uint8_t>(unit.begin() + 4, unit.end()));
    EXPECT_TRUE(channel.sent[4].marker);
}

TEST_F(VideoEndpointTest, Av1AggregationHeaders) {
    Make(MEDIA_CODER_AV1);
    std::vector<uint8_t> key(2000, 0x33);
    key[0] = 0x0a; // a sequence header first
    SendFrame(key);
    SendFrame(std::vector<uint8_t>(100, 0x32));
    ASSERT_EQ(channel.sent.size(), 3u);
    // The bits are Z 0x80, Y 0x40, W 0x30 and N 0x08. Y says the last unit goes on in the next
    // packet and Z that the first one began earlier, so the two halves of the key frame mirror
    // each other.
    EXPECT_EQ(channel.sent[0].bytes[0], 0x58); // W, N, Y
    EXPECT_EQ(channel.sent[1].bytes[0], 0x98); // W, N, Z
    EXPECT_EQ(channel.sent[2].bytes[0], 0x10); // W
    EXPECT_EQ(channel.Shape(), (std::vector<std::string>{"1001", "1001*", "101*"}));
    EXPECT_EQ(channel.events, std::vector<std::string>{"2:000007d000640064"});
}

TEST_F(VideoEndpointTest, LostMiddlePacketAsksForAKeyFrame) {
    Make(MEDIA_CODER_VP8);
    Recv("90800010aa", 3000, 0, false);
    Recv("808000bb", 3000, 1, true);
    EXPECT_EQ(channel.firs, 0);
    // The hole alone asks for nothing; the request comes with the first packet of the next frame.
    // The damaged frame began like a key frame (0x10) but must not be counted, and its payloads
    // are still handed on, hence four received.
    Recv("90800111cc", 6000, 0, true);
    EXPECT_EQ(channel.firs, 1);
    Recv("90800211cc", 9000, 0, true);
    EXPECT_EQ(endpoint->KeyFramesReceived(), 0u);
    EXPECT_EQ(channel.received, 4);
}

// Browsers send SPS and PPS as STAP-A and the IDR slice as FU-A: those frames are key frames too.
TEST_F(VideoEndpointTest, KeyFramesCountedByTheirFirstPayload) {
    // The first payload of a frame decides. An empty or cut one leaves the frame uncounted even if
    // an IDR follows. In AV1, 0x58 has W = 1 and the unit follows directly, while 0x08 has W = 0
    // and a length byte, 02, comes before the sequence header 0a.
    const struct {
        const char* name;
        uint32_t coder;
        std::vector<std::string> frame;
        uint32_t counted;
    } cases[] = {
        {"H.264 single IDR", MEDIA_CODER_H264, {"6501"}, 1},
        {"H.264 single SPS", MEDIA_CODER_H264, {"6742", "6801", "6502"}, 1},
        {"H.264 STAP-A of SPS and PPS", MEDIA_CODER_H264, {"7800026742000268ce", "7c8501", "7c4502"}, 1},
        {"H.264 FU-A start of an IDR", MEDIA_CODER_H264, {"7c8501", "7c4502"}, 1},
        {"H.264 FU-A start of a slice", MEDIA_CODER_H264, {"7c8101", "7c4102"}, 0},
        {"H.264 STAP-A of a slice", MEDIA_CODER_H264, {"780002410102"}, 0},
        {"H.264 empty first payload", MEDIA_CODER_H264, {"", "6501"}, 0},
        {"VP8 key frame", MEDIA_CODER_VP8, {"90800010aa", "808000bb"}, 1},
        {"VP8 inter frame", MEDIA_CODER_VP8, {"90800011aa"}, 0},
        {"VP8 start packet without frame bytes", MEDIA_CODER_VP8, {"908000", "808000bb"}, 0},
        {"VP8 descriptor cut", MEDIA_CODER_VP8, {"9080", "808000bb"}, 0},
        {"AV1 sequence header first", MEDIA_CODER_AV1, {"580a0b", "980c"}, 1},
        {"AV1 without W", MEDIA_CODER_AV1, {"08020a0b"}, 1},
        {"AV1 frame OBU first", MEDIA_CODER_AV1, {"1032"}, 0},
    };
    for (const auto& c : cases) {
        Make(c.coder);
        for (size_t i = 0; i < c.frame.size(); i++) Recv(c.frame[i], 3000, 0, i + 1 == c.frame.size());
        // A packet with a new timestamp ends the frame under test before the count is read. It is
        // an inter frame for each coder, so it adds nothing itself.
        Recv(c.coder == MEDIA_CODER_H264 ? "4101" : c.coder == MEDIA_CODER_AV1 ? "1032" : "90800111", 6000, 0, true);
        EXPECT_EQ(endpoint->KeyFramesReceived(), c.counted) << c.name;
    }
}

TEST_F(VideoEndpointTest, RequestsEveryFiveSecondsUntilFourKeyFrames) {
    TestClock clock(mux.get(), 1000, 50);
    Marker later(mux.get());
    driver->Play([&] {
        driver->OnLoop([&] {
            Make(MEDIA_CODER_H264);
            Recv("4101", 3000, 0, true);
        });
        EXPECT_TRUE(driver->Await([&] { return channel.firs >= 2; }));
        driver->OnLoop([&] {
            // Browser-style key frames: parameter sets in a STAP-A, the IDR in fragments.
            for (uint32_t i = 1; i <= 4; i++) {
                Recv("7800026742000268ce", 3000 * (i + 1), 0, false);
                Recv("7c8501", 3000 * (i + 1), 0, false);
                Recv("7c4502", 3000 * (i + 1), 0, true);
            }
            Recv("4101", 30000, 0, true);
            EXPECT_EQ(endpoint->KeyFramesReceived(), 4u);
            channel.firs = 0;
            // 5001 lies just past the 5000 ms request period, so a request timer already running
            // must have fired by then. It also keeps the marker itself out of DelaysWithin(5000,
            // 5000).
            later.timer.Start(5001);
        });
        EXPECT_TRUE(driver->Await([&] { return later.fired; }));
        driver->OnLoop([&] {
            EXPECT_EQ(channel.firs, 0);
            clock.Clear();
            later.fired = false;
            later.timer.Start(5001);
        });
        EXPECT_TRUE(driver->Await([&] { return later.fired; }));
        // The first wait showed that no request was sent; this one, after Clear, shows that the
        // request timer was not started again either.
        driver->OnLoop([&] { EXPECT_TRUE(clock.DelaysWithin(5000, 5000).empty()); });
    });
    EXPECT_TRUE(TraceKeeper::Has("::TimerOnTimeout received gotKeyFrame=0"));
}

TEST_F(VideoEndpointTest, NoRequestsWithoutData) {
    TestClock clock(mux.get(), 1000, 50);
    Marker later(mux.get());
    driver->Play([&] {
        driver->OnLoop([&] {
            Make(MEDIA_CODER_VP8);
            later.timer.Start(5001);
        });
        EXPECT_TRUE(driver->Await([&] { return later.fired; }));
        driver->OnLoop([&] {
            later.fired = false;
            later.timer.Start(5001);
        });
        EXPECT_TRUE(driver->Await([&] { return later.fired; }));
    });
    EXPECT_EQ(channel.firs, 0);
    // The two waits cover more than two periods, yet a single 5000 ms start is listed: without
    // received data the timer runs out once and is not renewed.
    EXPECT_EQ(clock.DelaysWithin(5000, 5000), std::vector<unsigned>{5000});
}

// Two packets, one missing, one more: the run of two is shifted out after its share of the
// period, then the hole itself asks for a key frame.
TEST_F(VideoEndpointTest, ReceiveWindowHoleShiftedThenRequested) {
    TestClock clock(mux.get(), 1000, 50);
    driver->Play([&] {
        driver->OnLoop([&] {
            Make(0); // watched by the window only: the key-frame timer never asks
            Recv("00", 1, 0, false);
            Recv("00", 1, 0, false);
            Recv("00", 1, 1, false);
        });
        EXPECT_TRUE(driver->Await([&] { return channel.firs == 1; }));
        driver->OnLoop([&] {
            std::vector<unsigned> checks;
            for (unsigned d : clock.DelaysWithin(1000, 4000)) checks.push_back(d);
            ASSERT_GE(checks.size(), 3u);
            // The range from 1000 to 4000 leaves out the 5000 ms key-frame timer. Checks may go on
            // after the request, so just the first three count; the assertion above keeps resize
            // from padding a shorter list with zeros.
            checks.resize(3);
            EXPECT_EQ(checks, (std::vector<unsigned>{3000, 2000, 3000}));
        });
    });
}

TEST_F(VideoEndpointTest, PacedAtBudgetPlusOnePacketPerTick) {
    const struct {
        bool conference;
        std::vector<size_t> perTick;
    } cases[] = {{false, {5, 5, 2}}, {true, {4, 4, 4}}};
    for (const auto& c : cases) {
        // A new mux per case keeps timers of one case out of the next. The endpoint and driver
        // have to go before the mux they were built on is replaced.
        endpoint.reset();
        driver.reset();
        mux.reset(IIoMux::Create(0));
        driver = std::make_unique<LoopDriver>(mux.get());
        TestClock clock(mux.get(), 1000, 50);
        channel = Channel();
        channel.clock = &clock;
        uint16_t first = 0;
        driver->Play([&] {
            driver->OnLoop([&] {
                Make(MEDIA_CODER_VP8);
                first = channel.seq;
                SendFrame(std::vector<uint8_t>(12 * 1216, 0x10), 9000, 2, c.conference);
                // Queueing sends nothing yet but already reports the frame as sent, so
                // RtpSendResult does not mean that packets have left.
                EXPECT_TRUE(channel.sent.empty());
                EXPECT_EQ(channel.framesSent, 1);
            });
            EXPECT_TRUE(driver->Await([&] { return channel.sent.size() == 12; }));
        });
        // Packets with the same tick left in one pacing step. The map is ordered by tick, so the
        // counts come out in time order: 5 + 5 + 2 or 4 + 4 + 4, twelve either way.
        std::map<size_t, size_t> ticks;
        for (const auto& p : channel.sent) ticks[p.tick]++;
        std::vector<size_t> perTick;
        for (const auto& t : ticks) perTick.push_back(t.second);
        EXPECT_EQ(perTick, c.perTick) << c.conference;
        EXPECT_TRUE(channel.sent.back().marker);
        // Twelve packets went into the queue: the range spans them.
        const uint16_t last = uint16_t(first + 12);
        // 0x3900 is 12 * 1216 = 14592. The last number stands before the first: with first = 100
        // the record ends in 0070 0064.
        EXPECT_EQ(channel.events,
                  std::vector<std::string>{"2:00003900" + Hex(std::vector<uint8_t>{uint8_t(last >> 8), uint8_t(last)}) +
                                           Hex(std::vector<uint8_t>{uint8_t(first >> 8), uint8_t(first)})});
        // clock dies at the end of this pass, so the endpoint with its timers and the channel's
        // pointer have to let go of it here.
        endpoint.reset();
        channel.clock = nullptr;
    }
}

TEST_F(VideoEndpointTest, LeavingApplicationSharingDropsTheQueue) {
    TestClock clock(mux.get(), 1000, 50);
    Marker later(mux.get());
    driver->Play([&] {
        driver->OnLoop([&] {
            Make(MEDIA_CODER_VP8);
            SendFrame(std::vector<uint8_t>(3000, 0x11), 3000, 2);
            SendFrame(std::vector<uint8_t>(100, 0x11), 6000, 1);
            // 100 ms spans several 30 ms pacing steps, enough for packets left in the queue to
            // show up if they had not been dropped.
            later.timer.Start(100);
        });
        EXPECT_TRUE(driver->Await([&] { return later.fired; }));
    });
    ASSERT_EQ(channel.sent.size(), 1u);
    EXPECT_EQ(channel.sent[0].timestamp, 6000u);
}

} // namespace video_endpoint_test
