// The fixed-point helpers' value tables, the playback limiter and the capture gain control.

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "client/audio/dsp.h"
#include "tests/support/audio_signals.h"

namespace {

using audio_test::Samples;
using audio_test::SignalFolder;

double lin(int16_t code) {
    GainLin g = gain_lin(code);
    return g.mantissa / 32768.0 * std::pow(2.0, g.exponent);
}

TEST(DspValuesTest, GainCodes) {
    struct {
        int16_t code;
        double value;
    } cases[] = {{0, 1.0}, {1536, 2.0}, {-3072, 0.25}, {384, 1.189}, {-3876, 0.174}, {256, 1.122}, {-1, 0.99955}};
    for (auto c : cases) EXPECT_NEAR(lin(c.code), c.value, c.value * 0.001) << c.code;
    // Every code is within the fine table's precision of 2^(x / 1536).
    for (int x = -32768; x <= 32767; x += 37)
        ASSERT_NEAR(lin(static_cast<int16_t>(x)) / std::pow(2.0, x / 1536.0), 1.0, 1e-4) << x;
}

TEST(DspValuesTest, SquareRoot) {
    EXPECT_EQ(sqrt_q15(1u << 30), 23170);
    EXPECT_EQ(sqrt_q15(0x7FFFFFFF), 32767);
    EXPECT_EQ(sqrt_q15(0), 0);
    // Within 0.2 % (or 2) of the true root everywhere and never decreasing, across odd and even shifts.
    int32_t last = 0;
    for (uint64_t x = 1; x < 0x80000000u; x = x * 1.01 + 1) {
        double want = std::sqrt(double(x) / 2147483648.0) * 32768.0;
        int32_t got = sqrt_q15(static_cast<uint32_t>(x));
        ASSERT_NEAR(got, want, std::max(2.0, want * 0.002)) << x;
        ASSERT_GE(got, last) << x;
        last = got;
    }
}

TEST(DspValuesTest, CubeRoot) {
    for (int v : {1, 1000, 8192, 16384, 32767}) {
        double want = std::cbrt(v / 32768.0) * 32768.0;
        EXPECT_NEAR(cbrt_q15(static_cast<uint32_t>(v) << 16, 0), want, 1.0) << v;
    }
    EXPECT_EQ(cbrt_q15(0, 0), 0);
}

TEST(DspValuesTest, Sine) {
    EXPECT_EQ(sine_q15(0), 0);
    EXPECT_EQ(sine_q15(16384), 32767);
    EXPECT_EQ(sine_q15(49152), -32768);
    for (int p = 0; p < 65536; p += 97)
        ASSERT_NEAR(sine_q15(static_cast<uint16_t>(p)), 32768 * std::sin(2 * M_PI * p / 65536), 12) << p;
}

TEST(DspValuesTest, NoiseIsGaussianAndAdvancesAtZeroAmplitude) {
    uint32_t state = 0, silentState = 0;
    Samples silent(100);
    noise_fill(silent.data(), 100, 0, &silentState);
    for (int16_t s : silent) EXPECT_EQ(s, 0);
    Samples noise(100);
    noise_fill(noise.data(), 100, 32767, &state);
    EXPECT_EQ(state, silentState); // same number of steps, same state
    const int n = 200000;
    Samples many(n);
    noise_fill(many.data(), n, 32767, &state);
    double mean = std::accumulate(many.begin(), many.end(), 0.0) / n, sq = 0, beyond = 0;
    for (int16_t s : many) {
        sq += (s - mean) * (s - mean);
        beyond += std::abs(s - mean) > 2 * 10112;
    }
    EXPECT_NEAR(mean, 0, 200);
    EXPECT_NEAR(std::sqrt(sq / n), 10112, 300); // one standard deviation of the table
    EXPECT_NEAR(beyond / n, 0.0455, 0.005);     // two of them, as a normal distribution
}

TEST(DspValuesTest, FirKernelsSaturateAndAgree) {
    const int16_t half[4] = {1000, -2000, 8000, 12000};
    const int16_t full[8] = {1000, -2000, 8000, 12000, 12000, 8000, -2000, 1000};
    int16_t history[8];
    for (int i = 0; i < 8; ++i) history[i] = static_cast<int16_t>(i * 3001 - 12000);
    for (unsigned index = 0; index < 8; ++index)
        EXPECT_EQ(fir_symmetric_even(half, history, index, 8), fir_general(full, history, index, 8));
    const int16_t oddHalf[3] = {-3000, 9000, 20000};
    const int16_t oddFull[5] = {-3000, 9000, 20000, 9000, -3000};
    for (unsigned index = 0; index < 5; ++index)
        EXPECT_EQ(fir_symmetric_odd(oddHalf, history, index, 5), fir_general(oddFull, history, index, 5));
    // Rounded result; saturation at both ends instead of wrapping.
    int16_t ones[2] = {3, 0};
    const int16_t unit[2] = {16384, 0};
    EXPECT_EQ(fir_general(unit, ones, 0, 2), 2); // (3 * 16384 + 16384) >> 15
    int16_t loud[2] = {32767, 32767}, quiet[2] = {-32768, -32768};
    const int16_t big[2] = {32767, 32767};
    EXPECT_EQ(fir_general(big, loud, 0, 2), 32767);
    EXPECT_EQ(fir_general(big, quiet, 0, 2), -32768);
}

TEST(DspValuesTest, DotProducts) {
    // The concealer's longest sum: 120 products of full scale need 39 bits.
    Samples x(120, -32768), y(120, -32768);
    EXPECT_EQ(dot48(x.data(), y.data(), 120), int64_t(2) * 120 * 32768 * 32768);
    x[0] = 5;
    y[0] = -7;
    EXPECT_EQ(dot48(x.data(), y.data(), 1), -70);
    EXPECT_EQ(dot32(x.data(), y.data(), 1), -35);
}

TEST(DspValuesTest, ApplyGain) {
    Samples in = {0, 1, -1, 100, -100, 8191, 8192, -8192, -8193, 32767, -32768};
    Samples out(in.size());
    apply_gain(3072, 0, in.data(), out.data(), static_cast<int>(in.size()));
    for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i], std::clamp(4 * in[i], -32767, 32767)) << in[i];
    apply_gain(-3072, 0, in.data(), out.data(), static_cast<int>(in.size()));
    for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i], (in[i] + 2) >> 2) << in[i];
    apply_gain(-30000, 0, in.data(), out.data(), static_cast<int>(in.size()));
    for (int16_t s : out) EXPECT_EQ(s, 0);
    // Without a ceiling (ceiling not below gain) a gain above 1 saturates instead of wrapping.
    apply_gain(1536, 1536, in.data(), out.data(), static_cast<int>(in.size()));
    for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i], std::clamp(2 * in[i], -32768, 32767)) << in[i];
    // A ceiling below 0 limits to lin(ceiling).
    apply_gain(0, -1536, in.data(), out.data(), static_cast<int>(in.size()));
    EXPECT_EQ(out.back(), -16384);
    EXPECT_EQ(out[out.size() - 2], 16384);
}

TEST(PlaybackGainTest, QuietAudioIsDelayedFortySamplesTimesFour) {
    PlaybackGain stage;
    playback_gain_init(&stage, 3072, 0);
    Samples in(2000), out(2000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(8192 * std::sin(i * 0.05) * ((i % 7) / 6.0));
    // Blocks of odd sizes: the look-ahead carries across calls.
    for (size_t at = 0; at < in.size();) {
        int n = std::min<int>(37 + at % 50, static_cast<int>(in.size() - at));
        playback_gain(&stage, &in[at], &out[at], n);
        at += n;
    }
    for (size_t i = 0; i < 40; ++i) ASSERT_EQ(out[i], 0);
    for (size_t i = 40; i < in.size(); ++i) ASSERT_EQ(out[i], std::min(4 * in[i - 40], 32767)) << i;
}

TEST(PlaybackGainTest, FullScaleNeverPassesFullScaleNorWraps) {
    SignalFolder folder;
    Samples quiet = folder.Synth(8000, 1, "sine 300", 0.05);
    Samples burst = folder.Synth(8000, 1, "square 440", 1.0);
    // Isolated full-scale clicks on the quiet tone, then a sustained full-scale burst.
    Samples in = quiet;
    for (size_t i = 200; i < in.size(); i += 200) in[i] = i % 400 ? 32767 : -32768;
    in.insert(in.end(), burst.begin(), burst.begin() + 2000);
    in.insert(in.end(), quiet.begin(), quiet.end());
    PlaybackGain stage;
    playback_gain_init(&stage, 3072, 0);
    Samples out(in.size());
    playback_gain(&stage, in.data(), out.data(), static_cast<int>(in.size()));
    for (size_t i = 40; i < in.size(); ++i) {
        // Same sign as the input 40 samples before: no wrap-around.
        if (in[i - 40] > 100) {
            ASSERT_GT(out[i], 0) << i;
        }
        if (in[i - 40] < -100) {
            ASSERT_LT(out[i], 0) << i;
        }
        ASSERT_GE(out[i], -32767) << i;
    }
    // A click comes out just below full scale instead of clipping, the tone around it stays audible.
    for (size_t i = 200; i < quiet.size(); i += 200) {
        EXPECT_GE(std::abs(out[i + 40]), 32000) << i;
        EXPECT_LE(std::abs(out[i + 40]), 32767) << i;
    }
    // The reductions of a sustained burst multiply: it settles well below full scale, never above.
    size_t burstAt = quiet.size() + 400;
    int16_t loudest = 0;
    for (size_t i = burstAt; i < burstAt + 1000; ++i) loudest = std::max<int16_t>(loudest, std::abs(out[i + 40]));
    EXPECT_LT(loudest, 32767);
    EXPECT_GT(loudest, 1000);
    // After the burst the quiet tone comes back at x4 once the release is over.
    size_t late = quiet.size() + 2000 + 400;
    for (size_t i = late; i < late + 100; ++i) ASSERT_NEAR(out[i + 40], 4 * in[i], 1) << i;
}

// Speech level (RMS over the voiced part, in dBFS) after the capture stage, for input at level dB.
double CaptureLevel(const Samples& speech, double levelDb, int16_t maxGain = 384, int16_t target = -3876) {
    double rms = 0;
    for (int16_t s : speech) rms += double(s) * s;
    rms = std::sqrt(rms / speech.size());
    double scale = std::pow(10.0, levelDb / 20) * 32768 / rms;
    Samples in(speech.size()), out(speech.size());
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<int16_t>(std::clamp(speech[i] * scale, -32768.0, 32767.0));
    CaptureGain stage;
    capture_gain_init(&stage, maxGain, target, false);
    // Twice through: the level once the gain has settled.
    for (int pass = 0; pass < 2; ++pass)
        for (size_t at = 0; at + 160 <= in.size(); at += 160) capture_gain(&stage, &in[at], &out[at], 160);
    double outRms = 0;
    for (int16_t s : out) outRms += double(s) * s;
    return 20 * std::log10(std::sqrt(outRms / out.size()) / 32768);
}

TEST(CaptureGainTest, LevelMovesTowardsTargetWithinGainRange) {
    // Gain range: -13.6 dB to +1.5 dB (input shifted by one bit, two stages of at most 1.54 each).
    SignalFolder folder;
    Samples speech = folder.Speech(16000);
    Samples sine = folder.Synth(16000, 4, "sine 300", 0.5);
    struct {
        const char* name;
        double in, low, high;
    } cases[] = {
        {"speech", -40, -40 + 1.0, -40 + 1.6}, // quiet: up by the full +1.5 dB
        {"speech", -20, -20 - 1.0, -20 + 1.6}, // speech peaks pull the fast gain down as much as the gaps raise it
        {"speech", -6, -6 - 13.7, -6 - 5.0},   // loud: well down
        {"sine", -40, -40 + 1.4, -40 + 1.6},   {"sine", -20, -20 + 1.4, -20 + 1.6}, {"sine", -6, -15.2 - 0.5, -6 - 5.0},
    };
    for (auto c : cases) {
        double out = CaptureLevel(std::string(c.name) == "speech" ? speech : sine, c.in);
        EXPECT_GE(out, c.low) << c.name << " " << c.in;
        EXPECT_LE(out, c.high) << c.name << " " << c.in;
    }
}

TEST(CaptureGainTest, OffWhenTargetNotBelowMaximum) {
    CaptureGain stage;
    capture_gain_init(&stage, -1536, 0, false);
    Samples in = {1000, -1000, 30000}, out(3);
    capture_gain(&stage, in.data(), out.data(), 3);
    EXPECT_EQ(out, (Samples{500, -500, 15000}));
}

} // namespace
