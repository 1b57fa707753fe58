// The audio channel's DSP per 20 ms frame, each beside an anchor in the same run: 2:1 and 1:2
// resampling (16 kHz <-> 8 kHz) beside speexdsp at quality 3 and libsamplerate's fastest sinc, G.722
// and G.711 beside spandsp, concealment of a lost frame beside spandsp's concealer, and the capture
// gain control beside speexdsp's preprocessor AGC. Frames are speech-like: a vowel-ish mix of tones
// with a little noise.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <samplerate.h>
#include <speex/speex_preprocess.h>
#include <speex/speex_resampler.h>

#include "client/audio/dsp.h"
#include "client/audio/g711.h"
#include "client/audio/g722.h"
#include "client/audio/plc.h"
#include "client/audio/resampler.h"
#include "tests/support/spandsp_ref.h"

namespace {

// Measures audio stages over one repeated 20 ms frame. Input, buffers and codec or filter state
// are made before the timed loop, so an iteration costs one frame's processing and the state runs
// on from frame to frame. Speex and Src hold the loop for both directions of their library, and
// G722Codes hands both G.722 decoders the same bytes. The item count set after the loop turns the
// result into frames per second, where 50 would be real time.
constexpr int FRAME8 = 160;
// 20 ms at 16 kHz; at 8 kHz it is 8000 / 50 = 160, which is also the number of G.722 code bytes in
// a frame, one byte for two samples.
constexpr int FRAME16 = 320;

// The noise starts from a fixed seed, so two calls with the same arguments give the same samples
// and the rows of a pair get equal input.
std::vector<int16_t> Voice(int rate, int n) {
    std::vector<int16_t> s(n);
    uint32_t seed = 1;
    for (int i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        double t = double(i) / rate;
        // The noise lies in -400..400. The 400 comes off the double sum, not off the unsigned
        // remainder, so it can't wrap: at i = 0 the tones are 0, the seed's top 12 bits are 968,
        // 968 % 801 = 167, and the sample is -233. The peak is at most 6000 + 3000 + 1500 + 400 =
        // 10900, which fits int16_t.
        double v = 6000 * std::sin(2 * M_PI * 140 * t) + 3000 * std::sin(2 * M_PI * 700 * t) +
                   1500 * std::sin(2 * M_PI * 2400 * t) + ((seed >> 20) % 801) - 400;
        s[i] = static_cast<int16_t>(v);
    }
    return s;
}

void Frames(benchmark::State& state) {
    // Read after the loop, when the iteration count is final. It holds only where one iteration is
    // one frame; the concealment rows handle two and set their own count.
    state.SetItemsProcessed(state.iterations());
}

// ---- resampling --------------------------------------------------------------------------------

void BM_Down2_Ours(benchmark::State& state) {
    auto in = Voice(16000, FRAME16);
    std::vector<int16_t> out(FRAME8);
    Downsampler d;
    downsampler_init(&d, 0);
    for (auto _ : state) {
        // The count is 160, the length of out, while in holds 320; upsample below gets the same
        // 160 as the length of in.
        downsample(&d, in.data(), FRAME8, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    Frames(state);
}

void BM_Up2_Ours(benchmark::State& state) {
    auto in = Voice(8000, FRAME8);
    std::vector<int16_t> out(FRAME16);
    Upsampler u;
    upsampler_init(&u, 0);
    for (auto _ : state) {
        upsample(&u, in.data(), FRAME8, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    Frames(state);
}

void Speex(benchmark::State& state, int from, int to) {
    auto in = Voice(from, from / 50);
    std::vector<int16_t> out(to / 50 + 16);
    int err = 0;
    SpeexResamplerState* r = speex_resampler_init(1, from, to, 3, &err);
    for (auto _ : state) {
        // Both lengths are read and written: the call replaces them with the samples consumed and
        // produced, so they are set anew for each frame.
        spx_uint32_t inLen = from / 50, outLen = static_cast<spx_uint32_t>(out.size());
        speex_resampler_process_int(r, 0, in.data(), &inLen, out.data(), &outLen);
        benchmark::DoNotOptimize(out.data());
    }
    speex_resampler_destroy(r);
    Frames(state);
}
void BM_Down2_Speexdsp(benchmark::State& state) {
    Speex(state, 16000, 8000);
}
void BM_Up2_Speexdsp(benchmark::State& state) {
    Speex(state, 8000, 16000);
}

// libsamplerate works on floats: the conversions from and to 16-bit samples are part of its frame.
void Src(benchmark::State& state, int from, int to) {
    auto in = Voice(from, from / 50);
    std::vector<float> fin(in.size()), fout(to / 50 + 16);
    std::vector<int16_t> out(fout.size());
    int err = 0;
    SRC_STATE* src = src_new(SRC_SINC_FASTEST, 1, &err);
    // The zeroed fields include end_of_input, so the converter treats each frame as part of a
    // running stream. The ratio is output over input: 8000 / 16000 = 0.5.
    SRC_DATA data{};
    data.src_ratio = double(to) / from;
    for (auto _ : state) {
        src_short_to_float_array(in.data(), fin.data(), static_cast<int>(in.size()));
        data.data_in = fin.data();
        data.input_frames = static_cast<long>(fin.size());
        data.data_out = fout.data();
        data.output_frames = static_cast<long>(fout.size());
        src_process(src, &data);
        // Converts only what this call produced; the sinc filter holds samples back at the start,
        // so that can be fewer than a nominal frame.
        src_float_to_short_array(fout.data(), out.data(), static_cast<int>(data.output_frames_gen));
        benchmark::DoNotOptimize(out.data());
    }
    src_delete(src);
    Frames(state);
}
void BM_Down2_Libsamplerate(benchmark::State& state) {
    Src(state, 16000, 8000);
}
void BM_Up2_Libsamplerate(benchmark::State& state) {
    Src(state, 8000, 16000);
}

// ---- G.722 and G.711 ---------------------------------------------------------------------------

void BM_G722Encode_Ours(benchmark::State& state) {
    auto in = Voice(16000, FRAME16);
    std::vector<uint8_t> codes(FRAME8);
    G722State e;
    g722_encoder_reset(&e);
    for (auto _ : state) {
        // One code takes two samples: the last, i = 159, reads in[318] and in[319].
        for (int i = 0; i < FRAME8; ++i) codes[i] = g722_encode(&e, &in[2 * i]);
        benchmark::DoNotOptimize(codes.data());
    }
    Frames(state);
}

void BM_G722Encode_Spandsp(benchmark::State& state) {
    auto in = Voice(16000, FRAME16);
    std::vector<uint8_t> codes(FRAME8);
    spandsp_ref::G722Encoder e;
    for (auto _ : state) {
        e.Encode(in.data(), FRAME16, codes.data());
        benchmark::DoNotOptimize(codes.data());
    }
    Frames(state);
}

// Encodes outside the timed loops with a freshly reset encoder, so each call returns the same 160
// bytes.
std::vector<uint8_t> G722Codes() {
    auto in = Voice(16000, FRAME16);
    std::vector<uint8_t> codes(FRAME8);
    G722State e;
    g722_encoder_reset(&e);
    for (int i = 0; i < FRAME8; ++i) codes[i] = g722_encode(&e, &in[2 * i]);
    return codes;
}

void BM_G722Decode_Ours(benchmark::State& state) {
    auto codes = G722Codes();
    std::vector<int16_t> out(FRAME16);
    G722State d;
    g722_decoder_reset(&d);
    for (auto _ : state) {
        for (int i = 0; i < FRAME8; ++i) g722_decode(&d, 1, codes[i], &out[2 * i]);
        benchmark::DoNotOptimize(out.data());
    }
    Frames(state);
}

void BM_G722Decode_Spandsp(benchmark::State& state) {
    auto codes = G722Codes();
    std::vector<int16_t> out(FRAME16);
    spandsp_ref::G722Decoder d(64000);
    for (auto _ : state) {
        d.Decode(codes.data(), FRAME8, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    Frames(state);
}

void BM_G711Encode_Ours(benchmark::State& state) {
    auto in = Voice(8000, FRAME8);
    std::vector<uint8_t> codes(FRAME8);
    for (auto _ : state) {
        for (int i = 0; i < FRAME8; ++i) codes[i] = linear_to_alaw(in[i]);
        benchmark::DoNotOptimize(codes.data());
    }
    Frames(state);
}

void BM_G711Encode_Spandsp(benchmark::State& state) {
    auto in = Voice(8000, FRAME8);
    std::vector<uint8_t> codes(FRAME8);
    for (auto _ : state) {
        spandsp_ref::alaw_encode(in.data(), codes.data(), FRAME8);
        benchmark::DoNotOptimize(codes.data());
    }
    Frames(state);
}

void BM_G711Decode_Ours(benchmark::State& state) {
    std::vector<uint8_t> codes(FRAME8);
    // 37 is odd, so the 160 products modulo 256 are all different codes; i = 7 gives 259, stored
    // as 3.
    for (int i = 0; i < FRAME8; ++i) codes[i] = static_cast<uint8_t>(i * 37);
    std::vector<int16_t> out(FRAME8);
    for (auto _ : state) {
        for (int i = 0; i < FRAME8; ++i) out[i] = alaw_to_linear(codes[i]);
        benchmark::DoNotOptimize(out.data());
    }
    Frames(state);
}

void BM_G711Decode_Spandsp(benchmark::State& state) {
    std::vector<uint8_t> codes(FRAME8);
    for (int i = 0; i < FRAME8; ++i) codes[i] = static_cast<uint8_t>(i * 37);
    std::vector<int16_t> out(FRAME8);
    for (auto _ : state) {
        spandsp_ref::alaw_decode(codes.data(), out.data(), FRAME8);
        benchmark::DoNotOptimize(out.data());
    }
    Frames(state);
}

// ---- concealment: a good frame, then a lost one (its analysis included) -----------------------------

void BM_PlcGoodAndLost_Ours(benchmark::State& state) {
    auto in = Voice(8000, FRAME8);
    std::vector<int16_t> out(FRAME8);
    PlcState s;
    plc_reset(&s);
    for (auto _ : state) {
        for (int i = 0; i < FRAME8; ++i) out[i] = plc_good(&s, in[i], in[i]).a;
        // The concealed samples overwrite the good ones in out. From the second iteration on, the
        // good frame follows a lost one, so the return from concealment is timed too.
        for (int i = 0; i < FRAME8; ++i) out[i] = plc_conceal(&s).a;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(2 * state.iterations());
}

void BM_PlcGoodAndLost_Spandsp(benchmark::State& state) {
    auto in = Voice(8000, FRAME8);
    std::vector<int16_t> out(FRAME8);
    spandsp_ref::Plc plc;
    for (auto _ : state) {
        // Both calls work on out itself, and Conceal leaves its made-up samples there, so the good
        // frame is copied back first; the copy is part of the time.
        out = in;
        plc.Good(out.data(), FRAME8);
        plc.Conceal(out.data(), FRAME8);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(2 * state.iterations());
}

// ---- gain stages ---------------------------------------------------------------------------------

void BM_CaptureGain_Ours(benchmark::State& state) {
    auto in = Voice(16000, FRAME16);
    std::vector<int16_t> out(FRAME16);
    CaptureGain g;
    capture_gain_init(&g, 384, -3876, false);
    for (auto _ : state) {
        capture_gain(&g, in.data(), out.data(), FRAME16);
        benchmark::DoNotOptimize(out.data());
    }
    Frames(state);
}

void BM_CaptureGain_SpeexdspAgc(benchmark::State& state) {
    auto in = Voice(16000, FRAME16);
    std::vector<int16_t> frame(FRAME16);
    SpeexPreprocessState* p = speex_preprocess_state_init(FRAME16, 16000);
    // The settings are passed by pointer, hence the variables. Denoising is on by default in
    // speexdsp and would add its cost to the gain control's.
    int on = 1, off = 0;
    speex_preprocess_ctl(p, SPEEX_PREPROCESS_SET_AGC, &on);
    speex_preprocess_ctl(p, SPEEX_PREPROCESS_SET_DENOISE, &off);
    for (auto _ : state) {
        // speex_preprocess_run changes the frame in place; without the copy its gain would be
        // applied again to its own output.
        frame = in;
        speex_preprocess_run(p, frame.data());
        benchmark::DoNotOptimize(frame.data());
    }
    speex_preprocess_state_destroy(p);
    Frames(state);
}

void BM_PlaybackLimiter_Ours(benchmark::State& state) {
    auto in = Voice(16000, FRAME16);
    std::vector<int16_t> out(FRAME16);
    PlaybackGain g;
    playback_gain_init(&g, 3072, 0);
    for (auto _ : state) {
        playback_gain(&g, in.data(), out.data(), FRAME16);
        benchmark::DoNotOptimize(out.data());
    }
    Frames(state);
}

} // namespace

// Rows run in this order, which puts each of ours directly before its anchors.
BENCHMARK(BM_Down2_Ours);
BENCHMARK(BM_Down2_Speexdsp);
BENCHMARK(BM_Down2_Libsamplerate);
BENCHMARK(BM_Up2_Ours);
BENCHMARK(BM_Up2_Speexdsp);
BENCHMARK(BM_Up2_Libsamplerate);
BENCHMARK(BM_G722Encode_Ours);
BENCHMARK(BM_G722Encode_Spandsp);
BENCHMARK(BM_G722Decode_Ours);
BENCHMARK(BM_G722Decode_Spandsp);
BENCHMARK(BM_G711Encode_Ours);
BENCHMARK(BM_G711Encode_Spandsp);
BENCHMARK(BM_G711Decode_Ours);
BENCHMARK(BM_G711Decode_Spandsp);
BENCHMARK(BM_PlcGoodAndLost_Ours);
BENCHMARK(BM_PlcGoodAndLost_Spandsp);
BENCHMARK(BM_CaptureGain_Ours);
BENCHMARK(BM_CaptureGain_SpeexdspAgc);
BENCHMARK(BM_PlaybackLimiter_Ours);

// Defines main, so it stays outside the unnamed namespace, where main would not be the program's
// entry.
BENCHMARK_MAIN();
