// The audio device manager's frame step beside plain loops, and its tones beside spandsp's.
// - One 20 ms frame step with 1, 2 and 4 started G.711 channels and a tone sent and played (each
//   channel is handed one packet per step), beside a plain loop over the same buffers: copy the
//   microphone, add every other party for each sender with saturation, sum every party for the
//   speaker.
// - 20 ms of a two-frequency tone at 8 kHz beside spandsp's tone_gen; one DTMF digit (150 ms on,
//   150 ms off) beside spandsp's dtmf_tx.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "client/audio/audio_io.h"
#include "client/audio/g711.h"
#include "client/audio/tone_generator.h"
#include "client/core/iomux.h"
#include "tests/support/scripted_audio_phone.h"
#include "tests/support/spandsp_ref.h"

namespace {

// Times the device manager's step and the tone code. BM_AudioFrame builds AudioIo over a mux and a
// scripted phone, hands each channel a packet and then calls Tick for the step; DropUser discards
// the outgoing media, so no sending is measured. BM_AudioFrame_PlainLoop does only the mixing, on
// ready 16 kHz samples. The tone rows write 160 samples at a time, and an item is a frame step, a
// 20 ms block or a whole digit, depending on the row.
class DropUser : public UMediaIoChannel {
public:
    void MediaIoRtpSend(const uint8_t*, size_t, uint32_t, uint32_t, int) override {}
    void MediaIoRtpForward(const uint8_t*, size_t, uint32_t, int16_t, bool, int) override {}
    void MediaIoRtcpSend(const uint8_t*, size_t, int) override {}
    void MediaIoCloseComplete(IMediaIoChannel*) override {}
};

std::vector<int16_t> Voice(int rate, int n) {
    std::vector<int16_t> s(n);
    for (int i = 0; i < n; ++i)
        s[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 140 * i / rate) +
                                    3000 * std::sin(2 * M_PI * 700 * i / rate));
    return s;
}

void BM_AudioFrame(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    auto owned = std::make_unique<audio_test::ScriptedPhone>(mux.get(), 160);
    // AudioIo takes ownership below; this pointer stays usable because audio lives until the
    // function ends.
    audio_test::ScriptedPhone* phone = owned.get();
    phone->capture = Voice(16000, 16000);
    AudioIo audio(mux.get(), std::move(owned), nullptr, 160, false);
    // Declared before the channels, so it is destroyed after them and their callbacks keep a live
    // target.
    DropUser user;
    std::vector<std::unique_ptr<IAudioIoChannel>> channels;
    for (int i = 0; i < n; i++) {
        channels.push_back(audio.CreateChannel(&user));
        audio.SetChannelCoder(channels.back().get(), MEDIA_CODER_G711U, false, 20);
        channels.back()->Start();
    }
    const ToneSegment tone{65535, 0, 425, 0, 0, -32768};
    audio.PlayTone(TONE_FLAG_LOOP | TONE_FLAG_BOTH, 1, &tone);
    uint8_t payload[160];
    const auto far = Voice(8000, 160);
    // Encoded once before the loop, so the far side's encoding is not part of the measured step.
    for (int i = 0; i < 160; i++) payload[i] = linear_to_ulaw(far[i]);
    uint32_t timestamp = 0;
    for (auto _ : state) {
        for (auto& c : channels) c->RtpRecv(payload, 160, timestamp, 0, false);
        // 160 ticks of the 8 kHz RTP clock are 20 ms. Without this every packet would carry the
        // time of the first; the unsigned value wraps to 0 as RTP timestamps do.
        timestamp += 160;
        phone->Tick(true);
        // The phone keeps what it plays; emptying it now and then bounds the memory of long runs.
        if (phone->played.size() > 100000) phone->played.clear();
    }
    state.SetItemsProcessed(state.iterations());
    channels.clear();
}

void BM_AudioFrame_PlainLoop(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto mic = Voice(16000, 320);
    std::vector<std::vector<int16_t>> parties(n, Voice(16000, 320)), sent(n, std::vector<int16_t>(320));
    std::vector<int16_t> speaker(320);
    for (auto _ : state) {
        for (int c = 0; c < n; c++)
            for (int i = 0; i < 320; i++) {
                // 32 bits hold the sum before clamping: with four parties near 9000 each it
                // reaches about 35900 and is cut to 32767. With one party the sender gets just the
                // microphone.
                int32_t v = mic[i];
                for (int o = 0; o < n; o++)
                    if (o != c) v += parties[o][i];
                sent[c][i] = static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
            }
        for (int i = 0; i < 320; i++) {
            int32_t v = 0;
            for (int o = 0; o < n; o++) v += parties[o][i];
            speaker[i] = static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
        }
        benchmark::DoNotOptimize(sent.data());
        benchmark::DoNotOptimize(speaker.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Tone_Ours(benchmark::State& state) {
    ToneGenerator g;
    const ToneSegment seg{1000, 3000, 440, 0, 480, 0};
    g.Play(TONE_FLAG_LOOP, 1, &seg);
    int16_t out[160];
    for (auto _ : state) {
        // Pass works on this copy of the state and Keep stores it; without Keep each block would
        // start from the same place in the tone.
        ToneGenerator::State s = g.Current();
        g.Pass(s, out, 160, 8000, false, false);
        g.Keep(s);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Tone_Spandsp(benchmark::State& state) {
    // The same 440 and 480 with 1000 and 3000 as in BM_Tone_Ours, so both rows average over the
    // same cadence.
    spandsp_ref::ToneGen g(440, -13, 480, -13, 1000, 3000);
    int16_t out[160];
    for (auto _ : state) {
        g.Generate(out, 160);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DtmfDigit_Ours(benchmark::State& state) {
    ToneSegment seg;
    tone_dtmf_lookup('5', &seg);
    int16_t out[160];
    for (auto _ : state) {
        // The segment is played without the loop flag, so each digit gets a new generator; making
        // it is part of the time.
        ToneGenerator g;
        g.Play(TONE_FLAG_PEER, 1, &seg);
        // 15 blocks of 20 ms cover the 300 ms of digit and pause; the digit ends at 150 / 20 =
        // 7.5, inside the eighth block.
        for (int f = 0; f < 15; f++) {
            ToneGenerator::State s = g.Current();
            g.Pass(s, out, 160, 8000, false, false);
            g.Keep(s);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DtmfDigit_Spandsp(benchmark::State& state) {
    int16_t out[160];
    for (auto _ : state) {
        spandsp_ref::DtmfTx tx;
        tx.Put("5");
        for (int f = 0; f < 15; f++) {
            tx.Generate(out, 160);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_AudioFrame)->Arg(1)->Arg(2)->Arg(4);
BENCHMARK(BM_AudioFrame_PlainLoop)->Arg(1)->Arg(2)->Arg(4);
BENCHMARK(BM_Tone_Ours);
BENCHMARK(BM_Tone_Spandsp);
BENCHMARK(BM_DtmfDigit_Ours);
BENCHMARK(BM_DtmfDigit_Spandsp);
BENCHMARK_MAIN();
