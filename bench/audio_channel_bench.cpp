// The audio channel's jitter buffer on a replayed arrival trace beside speexdsp's jitter buffer,
// and Opus and G.729 through two channels (encode, jitter buffer, decode) beside bare libopus and
// bcg729 calls; per 20 ms packet or frame.
#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <speex/speex_jitter.h>

#include <cmath>
#include <vector>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include "client/audio/audio_channel.h"
#include "client/audio/jitter_buffer.h"
#include "tests/support/arrival_trace.h"

namespace {

// Built on the first call and then shared, so both jitter buffer benchmarks replay identical
// arrivals and the cost of making the trace is paid once.
const std::vector<TraceArrival>& Trace() {
    static const std::vector<TraceArrival> trace = make_arrival_trace(3000);
    return trace;
}

// Takes what the jitter buffer delivers and plays nothing; handing pointer and length to
// DoNotOptimize keeps the compiler from dropping the delivery as unused work.
class Drop : public UJitterBuffer {
public:
    void JitterBufferDeliver(const uint8_t* payload, size_t length) override {
        benchmark::DoNotOptimize(payload);
        benchmark::DoNotOptimize(length);
    }
};

// One Get per 20 ms and every packet put when it arrives: a minute of G.711 packets.
void BM_JitterBuffer_Ours(benchmark::State& state) {
    const std::vector<TraceArrival>& trace = Trace();
    uint8_t payload[160] = {};
    Drop user;
    for (auto _ : state) {
        // A fresh buffer for every iteration: the replay restarts at packet timestamps already
        // passed, which a used buffer would meet with its old playout position. Its set-up is
        // therefore part of the measured time.
        jitter_buffer jb(&user);
        jb.Init(2, 20, 160, 0, 120, 260);
        size_t next = 0;
        // Playout clock in 20 ms steps, with 200 ms beyond the nominal minute for late packets:
        // 60200 / 20 = 3010 Gets, the last at 60180 ms.
        for (uint32_t ms = 0; ms < 3000 * 20 + 200; ms += 20) {
            // Puts all that has arrived by this step, so a packet arriving at 45 ms goes in at
            // step 60. The scan stops at the first later arrival, so the trace has to be sorted by
            // arrival time, not by packet number.
            for (; next < trace.size() && trace[next].arrivalMs <= ms; next++)
                jb.Put(payload, sizeof(payload), trace[next].number * 160);
            benchmark::DoNotOptimize(jb.Get(false));
        }
    }
    // Items are packets, while the reported time is for the whole replay.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(trace.size()));
}
BENCHMARK(BM_JitterBuffer_Ours)->Unit(benchmark::kMicrosecond);

void BM_JitterBuffer_Speexdsp(benchmark::State& state) {
    const std::vector<TraceArrival>& trace = Trace();
    char payload[160] = {}, out[160];
    for (auto _ : state) {
        JitterBuffer* jb = jitter_buffer_init(160);
        size_t next = 0;
        for (uint32_t ms = 0; ms < 3000 * 20 + 200; ms += 20) {
            for (; next < trace.size() && trace[next].arrivalMs <= ms; next++) {
                // Timestamp and span count samples: 160 are 20 ms at 8 kHz, so packet 7 starts at
                // 1120.
                JitterBufferPacket p{payload,
                                     sizeof(payload),
                                     trace[next].number * 160,
                                     160,
                                     static_cast<spx_uint16_t>(trace[next].number),
                                     0};
                jitter_buffer_put(jb, &p);
            }
            // Set up again at each step because jitter_buffer_get reads len as the room in out and
            // then overwrites it with the length delivered.
            JitterBufferPacket got{out, sizeof(out), 0, 0, 0, 0};
            spx_int32_t offset = 0;
            benchmark::DoNotOptimize(jitter_buffer_get(jb, &got, 160, &offset));
            // One tick per get tells speexdsp that a playout step has passed.
            jitter_buffer_tick(jb);
        }
        jitter_buffer_destroy(jb);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(trace.size()));
}
BENCHMARK(BM_JitterBuffer_Speexdsp)->Unit(benchmark::kMicrosecond);

// 16 kHz speech-like test signal at the channel's half scale: two tones with a slow envelope.
std::vector<int16_t> Signal(unsigned rate, unsigned frames) {
    // rate / 50 samples make 20 ms, so 250 frames at 16000 give 80000 samples, or 5 s.
    std::vector<int16_t> s(frames * rate / 50);
    for (size_t i = 0; i < s.size(); i++) {
        double t = double(i) / rate;
        // The envelope peaks at 1.0 and the tones together stay within 1.5, so no sample passes
        // 9000 and the cast cannot overflow. Over 5 s all three sines complete whole cycles (15,
        // 1100 and 6250), so jumping from the last frame back to the first makes no click.
        s[i] = static_cast<int16_t>(6000 * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) *
                                    (std::sin(2 * M_PI * 220 * t) + 0.5 * std::sin(2 * M_PI * 1250 * t)));
    }
    return s;
}

// Stands in for the network: a packet sent by one channel enters the other within the same call,
// without loss or delay. The pointer to must be set before the owning channel sends, as it is not
// checked.
class Forward : public UMediaIoChannel {
public:
    void MediaIoRtpSend(const uint8_t* payload, size_t length, uint32_t timestamp, uint32_t, int) override {
        to->RtpRecv(payload, length, timestamp, 0, false);
    }
    void MediaIoRtpForward(const uint8_t*, size_t, uint32_t, int16_t, bool, int) override {}
    void MediaIoRtcpSend(const uint8_t*, size_t, int) override {}
    void MediaIoCloseComplete(IMediaIoChannel*) override {}
    IMediaIoChannel* to = nullptr;
};

// Per 20 ms frame: one channel encodes, the other takes the packet and prepares its frame.
void ThroughChannels(benchmark::State& state, uint32_t coder, uint32_t rate) {
    const unsigned frame = rate / 50, frames = 250;
    const std::vector<int16_t> input = Signal(rate, frames);
    Forward forward;
    // Its target stays null, which holds only while b is never asked to encode.
    Forward none;
    AudioIoChannel a(nullptr, &forward, nullptr), b(nullptr, &none, nullptr);
    forward.to = &b;
    // Both ends get the same settings, since b has to decode what a produces.
    a.SetCoder(coder, false, 20, 160, 960, rate, rate, false);
    b.SetCoder(coder, false, 20, 160, 960, rate, rate, false);
    a.Start();
    b.Start();
    unsigned f = 0;
    for (auto _ : state) {
        a.Encode(input.data() + frame * f);
        benchmark::DoNotOptimize(b.PrepareFrame());
        benchmark::DoNotOptimize(b.DecodeBuffer()[0]);
        // Channels and codec state live on across iterations; only the input wraps, after frame
        // 249.
        f = (f + 1) % frames;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_OpusWb_Channel(benchmark::State& state) {
    ThroughChannels(state, 26, 16000);
}
BENCHMARK(BM_OpusWb_Channel)->Unit(benchmark::kMicrosecond);

void BM_OpusWb_Bare(benchmark::State& state) {
    const unsigned frames = 250;
    const std::vector<int16_t> input = Signal(16000, frames);
    OpusEncoder* encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, nullptr);
    // Encoder effort changes the cost strongly, so it is fixed here rather than left at the
    // library's default.
    opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(5));
    OpusDecoder* decoder = opus_decoder_create(16000, 1, nullptr);
    unsigned f = 0;
    uint8_t packet[2048];
    // 1920 samples are 120 ms at 16 kHz, the longest an Opus packet can hold.
    int16_t out[1920];
    for (auto _ : state) {
        int n = opus_encode(encoder, input.data() + 320 * f, 320, packet, sizeof(packet));
        benchmark::DoNotOptimize(opus_decode(decoder, packet, n, out, 1920, 0));
        f = (f + 1) % frames;
    }
    opus_encoder_destroy(encoder);
    opus_decoder_destroy(decoder);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpusWb_Bare)->Unit(benchmark::kMicrosecond);

// G.729 at 8 kHz device rates: no resampling in either.
void BM_G729_Channel(benchmark::State& state) {
    ThroughChannels(state, 5, 8000);
}
BENCHMARK(BM_G729_Channel)->Unit(benchmark::kMicrosecond);

void BM_G729_Bare(benchmark::State& state) {
    const unsigned frames = 250;
    const std::vector<int16_t> input = Signal(8000, frames);
    // Zero turns voice activity detection off, so silence is not coded more cheaply.
    auto* encoder = initBcg729EncoderChannel(0);
    auto* decoder = initBcg729DecoderChannel();
    unsigned f = 0;
    uint8_t bits[10];
    uint8_t length = 0;
    int16_t out[80];
    for (auto _ : state) {
        // G.729 frames are 10 ms, 80 samples in 10 bytes, so two make one 20 ms item as in the
        // channel run. For f = 2 the halves start at samples 320 and 400.
        for (int half = 0; half < 2; half++) {
            bcg729Encoder(encoder, input.data() + 160 * f + 80 * half, bits, &length);
            bcg729Decoder(decoder, bits, length, 0, 0, 0, out);
            benchmark::DoNotOptimize(out[0]);
        }
        f = (f + 1) % frames;
    }
    closeBcg729EncoderChannel(encoder);
    closeBcg729DecoderChannel(decoder);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_G729_Bare)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
