// The audio channel: frame times per coder, Opus packets spread over slots, the half-scale rule,
// two channels end to end against the coder libraries called directly (and ffmpeg's G.729 decoder
// reading the channel's G.192 frames), and loss concealment against zero fill.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include "client/audio/audio_channel.h"
#include "client/audio/g711.h"
#include "client/audio/g722.h"
#include "client/core/debug.h"
#include "tests/support/audio_signals.h"
#include "tests/support/trace_keeper.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<int16_t>;

// Audio frames go through AudioIoChannel objects, and what comes out is compared with the same
// samples put through the codec libraries directly. Sink stands at a channel's sending end and
// keeps a copy of each packet with its timestamp. Link joins two channels: it encodes a frame on
// one, hands the new packets to the other unless the test drops them, and then plays a frame
// there. A reference must repeat the channel's steps in the same order, including the doubling
// before the encoder, the halving after the decoder and the slots concealed before the first
// packet, because the codecs carry state from frame to frame.
class Sink : public UMediaIoChannel {
public:
    struct Packet {
        Bytes payload;
        uint32_t timestamp;
    };
    void MediaIoRtpSend(const uint8_t* payload, size_t length, uint32_t timestamp, uint32_t, int kind) override {
        EXPECT_EQ(kind, MEDIA_TYPE_AUDIO);
        packets.push_back({Bytes(payload, payload + length), timestamp});
    }
    void MediaIoRtpForward(const uint8_t*, size_t, uint32_t, int16_t, bool, int) override {}
    void MediaIoRtcpSend(const uint8_t*, size_t, int) override {}
    void MediaIoCloseComplete(IMediaIoChannel*) override {}
    std::vector<Packet> packets;
};

// Halves with rounding, ties going up: 3 gives 2 and -3 gives -1. 32767 would round to 16384, so
// it is held at 16383, while -32768 gives -16384.
int16_t Halve(int32_t x) {
    return static_cast<int16_t>(x == 32767 ? 16383 : (x + 1) >> 1);
}
// Doubles in 32 bits and then saturates: 16383 gives 32766, 16384 gives 32767 and -16385 gives
// -32768.
int16_t Twice(int16_t x) {
    return static_cast<int16_t>(std::clamp(2 * int32_t(x), -32768, 32767));
}

// Speech of espeak-ng through sox at the rate, at half scale (the channel's level).
Samples Speech(const audio_test::SignalFolder& folder, int rate) {
    Samples s = folder.Speech(rate, -3);
    for (int16_t& x : s) x = Halve(x);
    return s;
}

// A sender and a receiver channel of one coder at one rate, driven frame by frame as the device
// manager does.
class Link {
public:
    // Both ends get the same settings. Failures are reported with EXPECT because the ASSERT macros
    // return from the function and cannot be used in a constructor.
    Link(uint32_t coder, uint32_t rate, bool vad = false, uint32_t deviceDelay = 960) : rate(rate) {
        EXPECT_TRUE(a.SetCoder(coder, vad, 20, 160, deviceDelay, rate, rate, false));
        EXPECT_TRUE(b.SetCoder(coder, vad, 20, 160, deviceDelay, rate, rate, false));
        a.Start();
        b.Start();
    }
    // Sends input (padded with tail frames of silence) from a to b, leaving out the packets lost()
    // names; b's decoded output. b plays one frame before the first packet, as a running device
    // does (a payload that arrives before it is dropped while the jitter buffer starts).
    template <class Lost>
    Samples Run(const Samples& input, Lost lost, unsigned tailFrames = 20) {
        // The 160 counts samples at 8 kHz, which is 20 ms; at 16000 a frame has 320 samples.
        const unsigned frame = 160 * rate / 8000;
        Samples padded = input;
        // Rounds down to whole frames and adds the tail. With 8050 samples at 8000 Hz that is 50 +
        // 20 frames, or 11200 samples, and the 50 left over fall into the first tail frame. A tail
        // of at least one frame keeps the end of the input from being cut off.
        padded.resize((input.size() / frame + tailFrames) * frame, 0);
        b.PrepareFrame();
        // This early frame makes the output one frame longer than the padded input. Tests that
        // derive the packet count from the output size subtract it again.
        Samples out(b.DecodeBuffer(), b.DecodeBuffer() + frame);
        // Counts from the sink's first packet, so Run expects a Link that has not sent anything
        // yet.
        size_t forwarded = 0;
        for (size_t f = 0; f * frame < padded.size(); f++) {
            a.Encode(padded.data() + f * frame);
            // An Encode call may yield no packet, as with VAD in silence, so whatever is new in
            // the sink is forwarded. lost() gets the packet's index, which is not always the
            // frame's.
            for (; forwarded < sa.packets.size(); forwarded++) {
                const Sink::Packet& p = sa.packets[forwarded];
                if (!lost(forwarded)) b.RtpRecv(p.payload.data(), p.payload.size(), p.timestamp, 0, false);
            }
            b.PrepareFrame();
            out.insert(out.end(), b.DecodeBuffer(), b.DecodeBuffer() + frame);
        }
        return out;
    }
    Samples Run(const Samples& input) {
        return Run(input, [](size_t) { return false; });
    }

    uint32_t rate;
    // Declared before the channels that hold pointers to them, so the sinks are built first and
    // destroyed last.
    Sink sa, sb;
    AudioIoChannel a{nullptr, &sa, nullptr}, b{nullptr, &sb, nullptr};
};

// Traces are gathered for the length of one test, and the tests look them up by text. A test
// interested in a later stretch calls TraceKeeper::Clear first.
class AudioChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        Debug::GetInstance();
        TraceKeeper::Start();
    }
    void TearDown() override { TraceKeeper::Stop(); }
};

TEST_F(AudioChannelTest, FrameTimesAreClampedPerCoder) {
    struct Case {
        uint32_t coder;
        uint32_t askedMs;
        uint32_t frameMs;
    };
    // The time asked for is rounded down to a step of the coder and kept within its limits. For
    // coder 3 the step is 30 ms: 20 is raised to 30, 239 falls to 210 and 300 is capped at 240.
    const std::vector<Case> cases = {
        {3, 20, 30},   {5, 20, 20},   {1, 20, 20},   {25, 20, 20},  {5, 35, 30},  {26, 35, 20}, {5, 500, 320},
        {26, 500, 60}, {1, 500, 80},  {2, 45, 40},   {9, 500, 40},  {22, 95, 80}, {27, 15, 20}, {24, 55, 50},
        {4, 500, 240}, {3, 300, 240}, {3, 270, 240}, {3, 239, 210}, {8, 99, 90},  {25, 59, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("coder " + std::to_string(c.coder) + " asked " + std::to_string(c.askedMs));
        Sink sink;
        AudioIoChannel channel(nullptr, &sink, nullptr);
        ASSERT_TRUE(channel.SetCoder(c.coder, false, c.askedMs, 160, 960, 16000, 16000, false));
        EXPECT_EQ(channel.FrameMs(), c.frameMs);
        channel.Start();
        // a frame time of silence makes exactly one packet of it
        Samples silence(320, 0);
        // Calls cover 20 ms each, so a frame time of 30 ms takes two of them and 210 ms takes
        // eleven.
        for (uint32_t t = 0; t < c.frameMs; t += 20) channel.Encode(silence.data());
        // Leaves room for up to three more calls, in case the coder gives its first packet late.
        for (int i = 0; i < 3 && sink.packets.empty(); i++) channel.Encode(silence.data());
        ASSERT_FALSE(sink.packets.empty());
        // These coders are expected to send one byte per sample at 8 kHz, 8 bytes a millisecond:
        // 30 ms make 240 bytes.
        if (c.coder <= 4 || c.coder == 24 || c.coder == 27 || (c.coder >= 9 && c.coder <= 12)) {
            EXPECT_EQ(sink.packets[0].payload.size(), 8 * c.frameMs) << "A-law bytes";
        }
    }
}

TEST_F(AudioChannelTest, CodersWithoutFramingLeaveNoCoderAndFramesStillComeOut) {
    for (uint32_t coder : {13u, 16u, 19u, 20u, 21u, 23u, 28u, 200u}) {
        SCOPED_TRACE(coder);
        Sink sink;
        AudioIoChannel channel(nullptr, &sink, nullptr);
        // SetCoder still succeeds for these numbers; the missing coder shows in Coder() being 0.
        ASSERT_TRUE(channel.SetCoder(coder, false, 20, 160, 960, 16000, 16000, false));
        EXPECT_EQ(channel.Coder(), 0u);
        channel.Start();
        Bytes payload(160, 0x55);
        channel.RtpRecv(payload.data(), payload.size(), 0, 0, false);
        for (int f = 0; f < 10; f++) {
            // The payload received above must not be played. The channel gives 20 ms of zeros at
            // 16000 Hz, and what is encoded makes no packet.
            EXPECT_FALSE(channel.PrepareFrame());
            const int16_t* frame = channel.DecodeBuffer();
            EXPECT_EQ(Samples(frame, frame + 320), Samples(320, 0));
            Samples tone(320, 1000);
            channel.Encode(tone.data());
        }
        EXPECT_TRUE(sink.packets.empty());
    }
    EXPECT_TRUE(TraceKeeper::Has("coder without framing, none set"));
}

TEST_F(AudioChannelTest, FramesShorterThanTheirSlotEndInSilence) {
    // G.723 numbers ride on the A-law tables: a 24-byte frame fills 24 of the slot's 240 samples
    // (A-law 0xD4 is a quiet 24), the rest is silence, never old bytes of the store
    Sink sink;
    AudioIoChannel channel(nullptr, &sink, nullptr);
    ASSERT_TRUE(channel.SetCoder(3, false, 30, 160, 960, 8000, 8000, false));
    channel.Start();
    ASSERT_EQ(channel.SlotSamples(), 240u);
    Bytes frame(24, 0xD4);
    Samples out;
    for (uint32_t f = 0; f < 60; f++) {
        // A device frame is 160 samples and a slot 240. Packets arrive at frames 1, 4, 7 and so
        // on, with timestamps 0, 240 and 480.
        if (f % 3 == 1) channel.RtpRecv(frame.data(), frame.size(), 240 * (f / 3), 0, false);
        // PrepareFrame stands on the left of && so that it runs in all 60 frames. With f < 3
        // first, it would be skipped from frame 3 on and nothing more would be decoded.
        EXPECT_FALSE(channel.PrepareFrame() && f < 3);
        out.insert(out.end(), channel.DecodeBuffer(), channel.DecodeBuffer() + 160);
    }
    int nonzero = 0, largest = 0;
    for (int16_t x : out) {
        nonzero += x != 0;
        // Widened to int because the magnitude of -32768 does not fit 16 bits.
        largest = std::max(largest, std::abs(int(x)));
    }
    EXPECT_GT(nonzero, 0) << "the frames played";
    // 24 halved is 12, the loudest sample allowed. A zero byte read as A-law is -5504, so stray
    // bytes in the rest of the slot would stand out.
    EXPECT_LE(largest, alaw_to_linear(0xD4) >> 1);
}

TEST_F(AudioChannelTest, RatesOtherThanTheDevicesAreRefused) {
    Sink sink;
    AudioIoChannel channel(nullptr, &sink, nullptr);
    // A refused setting leaves the channel usable: the same object accepts a valid one at the end.
    EXPECT_FALSE(channel.SetCoder(2, false, 20, 160, 960, 44100, 16000, false));
    EXPECT_FALSE(channel.SetCoder(22, false, 20, 160, 960, 16000, 8000, false)) << "below the coder's rate";
    // The frame length is counted at 8 kHz whatever the rate, so 320 is 40 ms; the 80 accepted
    // below is 10 ms.
    EXPECT_FALSE(channel.SetCoder(2, false, 20, 320, 960, 16000, 16000, false)) << "a frame over 20 ms";
    EXPECT_TRUE(channel.SetCoder(2, false, 20, 80, 960, 8000, 8000, false));
}

TEST_F(AudioChannelTest, TwentyMillisecondsOfOpusPlayOverEightSlotsWithoutLoss) {
    Link link(26, 16000);
    Samples tone(320 * 60);
    for (size_t i = 0; i < tone.size(); i++)
        tone[i] = static_cast<int16_t>(6000 * std::sin(i * 2 * M_PI * 440 / 16000));
    link.Run(tone);
    // Slots are counted at 8 kHz too: 20 samples are 2.5 ms, eight of them make a 20 ms frame, and
    // at 16000 Hz a slot yields 40 output samples.
    ASSERT_EQ(link.b.SlotSamples(), 20u);
    uint32_t lostAtStart = link.b.TotalLost();
    EXPECT_GT(lostAtStart, 0u) << "the slots before the first packet";
    // The slots lost before the first packet share a single trace line.
    EXPECT_EQ(TraceKeeper::With("RTP lost or late").size(), 1u) << "only the start";

    // a steady stream: each frame is one packet decoded in its first slot, seven from what it gave
    TraceKeeper::Clear();
    Samples frame(320, 0);
    // Goes on with the same two channels, whose start and jitter buffer are already settled by
    // Run.
    for (int f = 0; f < 20; f++) {
        link.a.Encode(tone.data() + 320 * f);
        // Relies on one Encode giving one packet; otherwise the last packet would be an old one.
        const Sink::Packet& p = link.sa.packets.back();
        link.b.RtpRecv(p.payload.data(), p.payload.size(), p.timestamp, 0, false);
        EXPECT_TRUE(link.b.PrepareFrame());
        EXPECT_EQ(link.b.LostSlots(), 0u);
    }
    EXPECT_EQ(link.b.TotalLost(), lostAtStart);
    EXPECT_FALSE(TraceKeeper::Has("RTP lost or late"));
}

TEST_F(AudioChannelTest, SamplesMeetTheCodersAtTwiceTheChannelsScale) {
    // encoder input doubled with saturation: the u-law codes of the doubled values
    const Samples in = {-32768, -16385, -16384, -16383, -1, 0, 1, 16383, 16384, 32767};
    Sink sink;
    AudioIoChannel channel(nullptr, &sink, nullptr);
    channel.SetCoder(2, false, 20, 160, 960, 8000, 8000, false);
    channel.Start();
    Samples frame(160, 0);
    std::copy(in.begin(), in.end(), frame.begin());
    channel.Encode(frame.data());
    ASSERT_EQ(sink.packets.size(), 1u);
    const Samples doubled = {-32768, -32768, -32768, -32766, -2, 0, 2, 32766, 32767, 32767};
    for (size_t i = 0; i < in.size(); i++) EXPECT_EQ(sink.packets[0].payload[i], linear_to_ulaw(doubled[i])) << in[i];

    // decoder output halved with rounding: full-scale Opus reaches both ends
    Link link(26, 16000);
    Samples loud(320 * 25);
    // A square wave that changes sign every 20 samples, 400 Hz at this rate. Doubled, it lies at
    // 32766 and -32768, which drives the decoder into its limits.
    for (size_t i = 0; i < loud.size(); i++) loud[i] = (i / 20) % 2 ? 16383 : -16384;
    Samples out = link.Run(loud);
    OpusDecoder* decoder = opus_decoder_create(16000, 1, nullptr);
    Samples expected(40 * link.b.TotalLost(), 0);
    // Takes the reference decoder through the same concealment calls, 40 samples a slot, before
    // its first packet, so that it enters the stream in the same state as the channel's decoder.
    for (uint32_t i = 0; i < link.b.TotalLost(); i++) {
        int16_t pcm[40];
        ASSERT_EQ(opus_decode(decoder, nullptr, 0, pcm, 40, 0), 40);
        for (int k = 0; k < 40; k++) expected[40 * i + k] = Halve(pcm[k]);
    }
    bool extremes = false;
    for (const Sink::Packet& p : link.sa.packets) {
        // Room for 120 ms at 16000 Hz, the longest an Opus packet can last.
        int16_t pcm[1920];
        int n = opus_decode(decoder, p.payload.data(), static_cast<opus_int32>(p.payload.size()), pcm, 1920, 0);
        ASSERT_EQ(n, 320);
        for (int k = 0; k < n; k++) {
            // Makes sure the signal reaches full scale; without it the rounding at 32767 would go
            // untested.
            extremes |= pcm[k] == 32767 || pcm[k] == -32768;
            expected.push_back(Halve(pcm[k]));
        }
    }
    opus_decoder_destroy(decoder);
    EXPECT_TRUE(extremes) << "the test reaches the limits";
    // Compares the stretch both have, as the packets decoded here and the frames played need not
    // end at the same sample.
    expected.resize(std::min(expected.size(), out.size()));
    EXPECT_EQ(Samples(out.begin(), out.begin() + expected.size()), expected);
}

TEST_F(AudioChannelTest, OpusEndToEndEqualsLibopusCalledDirectly) {
    audio_test::SignalFolder folder;
    Samples speech = Speech(folder, 16000);
    ASSERT_GT(speech.size(), 16000u);
    Link link(26, 16000);
    Samples out = link.Run(speech);

    OpusEncoder* encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, nullptr);
    // Packets are compared byte for byte, so the reference encoder needs the same application,
    // complexity and input as the channel's.
    opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(5));
    OpusDecoder* decoder = opus_decoder_create(16000, 1, nullptr);
    Samples padded = speech;
    // The zeros added here match the silent tail that Run appends.
    padded.resize(out.size(), 0);
    // Each padded frame makes one packet; the output has one frame more, played before the first
    // packet.
    ASSERT_EQ(link.sa.packets.size(), out.size() / 320 - 1);
    // the receiver concealed the slots before the first packet: so does the reference
    Samples expected;
    for (uint32_t i = 0; i < link.b.TotalLost(); i++) {
        int16_t pcm[40];
        ASSERT_EQ(opus_decode(decoder, nullptr, 0, pcm, 40, 0), 40);
        for (int16_t x : pcm) expected.push_back(Halve(x));
    }
    for (size_t f = 0; f < link.sa.packets.size(); f++) {
        int16_t pcm[320];
        // The channel doubles its input before encoding, and so must the reference.
        for (int k = 0; k < 320; k++) pcm[k] = Twice(padded[320 * f + k]);
        uint8_t bytes[1500];
        int n = opus_encode(encoder, pcm, 320, bytes, sizeof(bytes));
        ASSERT_EQ(link.sa.packets[f].payload, Bytes(bytes, bytes + n)) << "packet " << f;
        // RTP timestamps of Opus run at 48 kHz whatever the sampling rate, so 20 ms are 960.
        EXPECT_EQ(link.sa.packets[f].timestamp, 960 * f);
        int16_t decoded[1920];
        ASSERT_EQ(opus_decode(decoder, bytes, n, decoded, 1920, 0), 320);
        for (int k = 0; k < 320; k++) expected.push_back(Halve(decoded[k]));
    }
    opus_encoder_destroy(encoder);
    opus_decoder_destroy(decoder);
    // Brings the reference to the length played; frames still waiting in the buffer when Run ended
    // have no counterpart in the output.
    expected.resize(out.size());
    EXPECT_EQ(out, expected);
}

// The G.192 frames of a channel's G.729 packets, 10 bytes per frame.
std::vector<uint16_t> G192Frames(const std::vector<Sink::Packet>& packets, bool reversedBits) {
    std::vector<uint16_t> words;
    for (const Sink::Packet& p : packets) {
        // Steps through whole 10-byte frames; a shorter remainder at the end of a packet is left
        // out.
        for (size_t at = 0; at + 10 <= p.payload.size(); at += 10) {
            uint8_t frame[10];
            for (int i = 0; i < 10; i++) {
                uint8_t b = p.payload[at + i], r = 0;
                // Takes the bits from the lowest up and pushes them in from the right, which
                // mirrors the byte: 0x01 becomes 0x80 and 0x12 becomes 0x48.
                for (int bit = 0; bit < 8; bit++) r = static_cast<uint8_t>(r << 1 | ((b >> bit) & 1));
                frame[i] = reversedBits ? r : b;
            }
            uint16_t g192[G192_WORDS];
            g192_from_bytes(frame, 10, g192);
            words.insert(words.end(), g192, g192 + G192_WORDS);
        }
    }
    return words;
}

TEST_F(AudioChannelTest, G729EndToEndEqualsBcg729CalledDirectlyAndFfmpegReadsTheFrames) {
    audio_test::SignalFolder folder;
    Samples speech = Speech(folder, 8000);
    ASSERT_GT(speech.size(), 8000u);
    Link link(5, 8000);
    Samples out = link.Run(speech);
    ASSERT_EQ(link.b.SlotSamples(), 80u);

    auto* encoder = initBcg729EncoderChannel(0);
    auto* decoder = initBcg729DecoderChannel();
    Samples padded = speech;
    padded.resize(out.size(), 0);
    Samples expected, direct; // direct: bcg729's decoding of the packets alone, at full scale
    // A second decoder is needed because the first also conceals the lost slots at the start,
    // which changes its state. ffmpeg sees none of those slots, so its output is compared with
    // this one.
    auto* plain = initBcg729DecoderChannel();
    for (uint32_t i = 0; i < link.b.TotalLost(); i++) {
        uint8_t none[10] = {};
        int16_t pcm[80];
        // The frame is marked as erased and has no bytes, so the decoder conceals 10 ms.
        bcg729Decoder(decoder, none, 0, 1, 0, 0, pcm);
        for (int16_t x : pcm) expected.push_back(Halve(x));
    }
    ASSERT_EQ(link.sa.packets.size(), out.size() / 160 - 1);
    for (size_t f = 0; f < link.sa.packets.size(); f++) {
        Bytes packet;
        // A 20 ms packet carries two G.729 frames of 80 samples and 10 bytes each.
        for (int half = 0; half < 2; half++) {
            int16_t pcm[80];
            for (int k = 0; k < 80; k++) pcm[k] = Twice(padded[160 * f + 80 * half + k]);
            uint8_t bytes[10];
            uint8_t length = 0;
            bcg729Encoder(encoder, pcm, bytes, &length);
            // With VAD off the encoder gives neither SID frames nor empty ones.
            ASSERT_EQ(length, 10);
            packet.insert(packet.end(), bytes, bytes + 10);
            int16_t decoded[80];
            bcg729Decoder(decoder, bytes, 10, 0, 0, 0, decoded);
            for (int16_t x : decoded) expected.push_back(Halve(x));
            bcg729Decoder(plain, bytes, 10, 0, 0, 0, decoded);
            direct.insert(direct.end(), decoded, decoded + 80);
        }
        ASSERT_EQ(link.sa.packets[f].payload, packet) << "packet " << f;
        EXPECT_EQ(link.sa.packets[f].timestamp, 160 * f);
    }
    closeBcg729EncoderChannel(encoder);
    closeBcg729DecoderChannel(decoder);
    closeBcg729DecoderChannel(plain);
    expected.resize(out.size());
    EXPECT_EQ(out, expected);

    // ffmpeg's own G.729 decoder reads the frames as a ".bit" file
    auto ffmpeg = [&](bool reversed) {
        std::vector<uint16_t> words = G192Frames(link.sa.packets, reversed);
        // The temporary stream closes the file at the end of this statement, before ffmpeg opens
        // it. The words go out in the machine's own byte order.
        std::ofstream(folder.Path("frames.bit"), std::ios::binary)
            .write(reinterpret_cast<const char*>(words.data()), std::streamsize(words.size() * 2));
        // Both calls of the lambda use the same file names, so -y is needed to overwrite the first
        // result.
        audio_test::SignalFolder::Run("ffmpeg -loglevel error -y -f bit -i " + folder.Path("frames.bit") +
                                      " -f s16le -ar 8000 -ac 1 " + folder.Path("ffmpeg.raw"));
        return folder.Compare(direct, folder.Read("ffmpeg.raw"), 80)["snr"];
    };
    double snr = ffmpeg(false), reversed = ffmpeg(true);
    std::printf("ffmpeg's G.729 decoder against bcg729: %.1f dB (bits reversed: %.1f dB)\n", snr, reversed);
    // Two separate decoders need not agree to the bit, so a level of likeness is asked for instead
    // of equality.
    EXPECT_GE(snr, 15.0);
    EXPECT_LT(reversed, 15.0) << "the comparison tells a wrong bit order apart";
}

TEST_F(AudioChannelTest, G729WithVadEndsAPacketAtEachSidFrameOrFrameOfNothing) {
    audio_test::SignalFolder folder;
    Samples input = Speech(folder, 8000);
    ASSERT_GT(input.size(), 8000u);
    input.resize(input.size() + 16000, 0); // two seconds of silence after the speech
    Link link(5, 8000, true);
    link.Run(input);

    // bcg729 with VAD on the same frames: a packet takes up to two frames; a SID frame joins it and
    // ends it, a frame of nothing ends it without joining; the timestamp runs on over all of them
    auto* encoder = initBcg729EncoderChannel(1);
    std::vector<Sink::Packet> expected;
    Bytes packet;
    uint32_t start = 0, frames = 0;
    Samples padded = input;
    padded.resize(link.sa.packets.size() * 160 + 160 * 40, 0);
    bool sid = false, nothing = false;
    for (uint32_t f = 0; 80 * f + 80 <= padded.size(); f++) {
        int16_t pcm[80];
        for (int k = 0; k < 80; k++) pcm[k] = Twice(padded[80 * f + k]);
        uint8_t bytes[10];
        uint8_t length = 0;
        bcg729Encoder(encoder, pcm, bytes, &length);
        packet.insert(packet.end(), bytes, bytes + length);
        frames++;
        sid |= length == 2;
        nothing |= length == 0;
        // Two frames fill a packet, and any frame that is not 10 bytes long ends it early.
        if (frames == 2 || length != 10) {
            // A frame of nothing at the start of a packet leaves it empty, and nothing is sent.
            // The time still advances: after speech and a SID frame sent as 12 bytes at 1600, a
            // lone frame of nothing moves the start from 1760 to 1840.
            if (!packet.empty()) expected.push_back({packet, start});
            packet.clear();
            start += 80 * frames;
            frames = 0;
        }
    }
    closeBcg729EncoderChannel(encoder);
    // Without both kinds in the signal, the rules for ending a packet would not be exercised.
    EXPECT_TRUE(sid && nothing) << "the silence made SID frames and frames of nothing";
    // The reference may run past the end of the channel's input, so it may have more packets;
    // those the channel sent are compared.
    ASSERT_LE(link.sa.packets.size(), expected.size());
    for (size_t i = 0; i < link.sa.packets.size(); i++) {
        EXPECT_EQ(link.sa.packets[i].payload, expected[i].payload) << "packet " << i;
        EXPECT_EQ(link.sa.packets[i].timestamp, expected[i].timestamp) << "packet " << i;
    }
    EXPECT_FALSE(TraceKeeper::Has("RTP lost or late")) << "G.729 never traces its losses";
}

TEST_F(AudioChannelTest, G711AndG722EndToEndEqualTheirCodersCalledDirectly) {
    struct Case {
        const char* name;
        uint32_t coder;
        int rate;
    };
    const std::vector<Case> cases = {{"A-law", 1, 8000}, {"u-law", 2, 8000}, {"G.722", 22, 16000}};
    audio_test::SignalFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Samples speech = Speech(folder, c.rate);
        ASSERT_GT(speech.size(), size_t(c.rate));
        Link link(c.coder, c.rate);
        Samples out = link.Run(speech);
        // 20 ms at the coder's rate: 160 samples for G.711 and 320 for G.722.
        const size_t frame = c.rate / 50;
        Samples padded = speech;
        padded.resize(out.size(), 0);
        // the coder alone: every coder (G.722 too) sees the samples doubled and gives them back halved
        Samples expected;
        G722State encoder, decoder;
        g722_encoder_reset(&encoder);
        g722_decoder_reset(&decoder);
        Bytes codes;
        for (size_t i = 0; i < padded.size(); i++) {
            if (c.coder == 22) {
                // G.722 codes two samples into one byte, so odd positions were already taken with
                // the even one before them. The padded length is a whole number of frames, hence
                // even, and i + 1 stays inside.
                if (i % 2) continue;
                int16_t pair[2];
                const int16_t in[2] = {Twice(padded[i]), Twice(padded[i + 1])};
                codes.push_back(g722_encode(&encoder, in));
                g722_decode(&decoder, 1, codes.back(), pair);
                expected.push_back(Halve(pair[0]));
                expected.push_back(Halve(pair[1]));
            } else {
                uint8_t code = c.coder == 2 ? linear_to_ulaw(Twice(padded[i])) : linear_to_alaw(Twice(padded[i]));
                codes.push_back(code);
                // G.711 expands to even values, so a plain shift gives the same result as Halve.
                expected.push_back(
                    static_cast<int16_t>((c.coder == 2 ? ulaw_to_linear(code) : alaw_to_linear(code)) >> 1));
            }
        }
        // the packets carry those codes, from timestamp 0 on
        Bytes sent;
        for (size_t f = 0; f < link.sa.packets.size(); f++) {
            // G.722 also counts 160 per 20 ms, because its RTP clock is 8 kHz although it samples
            // at 16 kHz.
            EXPECT_EQ(link.sa.packets[f].timestamp, 160 * f);
            sent.insert(sent.end(), link.sa.packets[f].payload.begin(), link.sa.packets[f].payload.end());
        }
        // The padded input is as long as the output, one frame more than was sent, so the surplus
        // codes are dropped.
        codes.resize(sent.size());
        EXPECT_EQ(sent, codes);
        // played after the slots before the first packet; its first frame fades in from concealment
        const size_t delay = frame * link.b.TotalLost(), fade = frame;
        // Keeps the start of the compared range inside the output.
        ASSERT_LT(delay + fade, out.size());
        Samples played(out.begin() + delay + fade, out.end());
        expected.erase(expected.begin(), expected.begin() + fade);
        expected.resize(played.size());
        EXPECT_EQ(played, expected);
    }
}

TEST_F(AudioChannelTest, G711LossOfTenPercentConcealedBeatsZeroFill) {
    audio_test::SignalFolder folder;
    Samples speech = Speech(folder, 16000);
    ASSERT_GT(speech.size(), 16000u);
    // Both links get the same speech, so their outputs differ through the dropped packets alone.
    Link clean(2, 16000), lossy(2, 16000);
    // The clean receiver's output is the reference, not the speech itself, which keeps the coder's
    // own error out of both figures.
    Samples reference = clean.Run(speech);
    // Drops packets 5, 15, 25 and so on, one in ten; the first five arrive, so both receivers
    // start alike.
    auto lost = [](size_t i) { return i % 10 == 5; };
    Samples concealed = lossy.Run(speech, lost);
    ASSERT_EQ(concealed.size(), reference.size());
    EXPECT_TRUE(TraceKeeper::Has("RTP lost or late 20 ms")) << "each loss is traced";
    // zero fill: the lost packets' 20 ms silent, where the clean receiver played them
    const uint32_t delay = 320 * clean.b.TotalLost();
    Samples zeroFill = reference;
    // Packet i plays at delay + 320 * i, so packet 5 covers samples 1600 to 1919 after the delay.
    // The bound on k protects the last packets, which may reach past the end of the output.
    for (size_t i = 0; i < clean.sa.packets.size(); i++)
        if (lost(i))
            for (size_t k = delay + 320 * i; k < delay + 320 * (i + 1) && k < zeroFill.size(); k++) zeroFill[k] = 0;
    std::map<std::string, double> withConcealment = folder.Compare(reference, concealed, 0),
                                  withZeros = folder.Compare(reference, zeroFill, 0);
    std::printf("10%% loss: concealed %.2f dB (segmental %.2f), zero fill %.2f dB (segmental %.2f)\n",
                withConcealment["snr"], withConcealment["segsnr"], withZeros["snr"], withZeros["segsnr"]);
    // Concealment lowers the error energy of the gaps; per 10 ms segment the 10 ms cross-fade after
    // each gap costs it more than exact audio there gives zero fill, so only the whole is compared.
    EXPECT_GT(withConcealment["snr"], withZeros["snr"]);
}

TEST_F(AudioChannelTest, LossBurstsBeyondTheLongestAreTracedButNotCounted) {
    struct Case {
        uint32_t coder;
        size_t firstLost, lostCount;
        uint32_t counted; // slots added to the total besides the start
        bool traced;
    };
    // maxLossBurst 2080 samples: 13 G.711 slots of 20 ms, 26 G.729 slots of 10 ms
    const std::vector<Case> cases = {
        {1, 20, 3, 3, true}, {1, 20, 13, 13, true}, {1, 20, 14, 0, true}, {5, 20, 3, 6, false}, {5, 20, 14, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("coder " + std::to_string(c.coder) + " lost " + std::to_string(c.lostCount));
        Samples tone(160 * 60);
        for (size_t i = 0; i < tone.size(); i++) tone[i] = static_cast<int16_t>(4000 * std::sin(i * 0.3));
        // A separate link without losses shows how many slots the start alone costs, to be taken
        // off the total below.
        Link start(c.coder, 8000);
        start.Run(Samples(160 * 30, 0));
        const uint32_t atStart = start.b.TotalLost();
        Link link(c.coder, 8000);
        // Removes the trace of the baseline link, so the lines counted below come from the lossy
        // one.
        TraceKeeper::Clear();
        // The burst ends at packet 33 at the latest, well before the 60 frames of tone are over,
        // so the receiver sees packets again after it.
        link.Run(tone, [&](size_t i) { return i >= c.firstLost && i < c.firstLost + c.lostCount; });
        EXPECT_EQ(link.b.TotalLost() - atStart, c.counted);
        // For a traced coder there are two lines, one for the start and one for the burst, even
        // when the burst is too long to be counted.
        EXPECT_EQ(TraceKeeper::With("RTP lost or late").size(), c.traced ? 2u : 0u);
    }
}

// Packets held 0 to 60 ms each on their way (in 20 ms steps, reordered where they overtake): once the
// jitter buffer has grown from the device's delay, every packet plays and none is concealed.
TEST_F(AudioChannelTest, AJitterOfSixtyMillisecondsPlaysWithoutGapsOnceTheBufferGrew) {
    for (uint32_t deviceDelay : {320u, 960u}) {
        SCOPED_TRACE("device delay " + std::to_string(deviceDelay));
        Link link(2, 8000, false, deviceDelay);
        // 1000 frames are 20 s, of which the first 250, or 5 s, are left to the buffer for
        // growing.
        const unsigned frames = 1000, settle = 250;
        std::map<unsigned, std::vector<size_t>> arriving; // frame -> packets that arrive then
        // A fixed seed gives the same delays in every run and for both device delays.
        uint32_t seed = 12345;
        Samples frame(160);
        uint32_t lostAtSettle = 0;
        link.b.PrepareFrame();
        for (unsigned f = 0; f < frames; ++f) {
            // The phase runs on over the frame borders, so the tone has no jumps.
            for (unsigned i = 0; i < frame.size(); ++i)
                frame[i] = static_cast<int16_t>(4000 * std::sin((f * 160 + i) * 0.3));
            const size_t before = link.sa.packets.size();
            link.a.Encode(frame.data());
            for (size_t p = before; p < link.sa.packets.size(); ++p) {
                // Unsigned arithmetic wraps at 32 bits by definition, which this generator relies
                // on.
                seed = seed * 1103515245 + 12345;
                // The upper bits are used because the low bits of such a generator repeat quickly.
                // The result is 0 to 3 frames: a packet made in frame 10 and held for 3 arrives in
                // frame 13, after one made in frame 11 and held for 0.
                arriving[f + (seed >> 16) % 4].push_back(p);
            }
            // A packet held for 0 frames was entered just above and is delivered in this same
            // frame. A frame with no arrivals gets an empty list, and the entry is erased
            // afterwards.
            for (size_t p : arriving[f]) {
                const Sink::Packet& packet = link.sa.packets[p];
                link.b.RtpRecv(packet.payload.data(), packet.payload.size(), packet.timestamp, 0, false);
            }
            arriving.erase(f);
            // Losses up to here belong to the buffer's growth. Their count is noted and the traces
            // cleared, so the checks at the end cover the rest of the stream alone.
            if (f == settle) {
                lostAtSettle = link.b.TotalLost() + link.b.LostSlots();
                TraceKeeper::Clear();
            }
            link.b.PrepareFrame();
        }
        EXPECT_EQ(link.b.TotalLost() + link.b.LostSlots() - lostAtSettle, 0u) << "slots concealed after the first 5 s";
        EXPECT_FALSE(TraceKeeper::Has("RTP lost or late"));
    }
}

} // namespace
