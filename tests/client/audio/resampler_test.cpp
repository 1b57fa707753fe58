// The resampler types: settling, block sizes, saturation, pass band and the rejection of the type in use.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "client/audio/resampler.h"
#include "tests/support/audio_signals.h"

namespace {

using audio_test::Samples;
using audio_test::SignalFolder;

struct Ratio {
    unsigned type;
    unsigned in, out; // samples per group for the downsampler (in:out); reversed for the upsampler
};
// Downsampler in:out per group; the upsampler of the same type runs out:in.
constexpr Ratio RATIOS[] = {{0, 2, 1}, {1, 3, 1}, {2, 4, 1}, {3, 6, 1}, {4, 3, 2}, {5, 4, 3}, {6, 8, 3}};

Samples Down(unsigned type, const Samples& in, unsigned outputs) {
    Downsampler d;
    downsampler_init(&d, type);
    Samples out(outputs);
    downsample(&d, in.data(), outputs, out.data());
    return out;
}

Samples Up(unsigned type, const Samples& in, unsigned outputs) {
    Upsampler u;
    upsampler_init(&u, type);
    Samples out(outputs);
    upsample(&u, in.data(), static_cast<unsigned>(in.size()), out.data());
    return out;
}

Samples Sine(double frequency, double rate, size_t n, double amplitude) {
    Samples s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * frequency * i / rate)));
    return s;
}

double Rms(const Samples& s, size_t from) {
    double e = 0;
    for (size_t i = from; i < s.size(); ++i) e += double(s[i]) * s[i];
    return std::sqrt(e / (s.size() - from));
}

class ResamplerTypeTest : public ::testing::TestWithParam<Ratio> {};

TEST_P(ResamplerTypeTest, ConstantSettlesToItself) {
    Ratio r = GetParam();
    unsigned groups = 60;
    Samples in(groups * r.in, 1000);
    Samples down = Down(r.type, in, groups * r.out);
    for (size_t i = down.size() / 2; i < down.size(); ++i) ASSERT_NEAR(down[i], 1000, r.type == 0 ? 1 : 2) << i;
    Samples upIn(groups * r.out, 1000);
    Samples up = Up(r.type, upIn, groups * r.in);
    for (size_t i = up.size() / 2; i < up.size(); ++i) ASSERT_NEAR(up[i], 1000, r.type == 0 ? 1 : 2) << i;
}

TEST_P(ResamplerTypeTest, PassBandSineKeepsItsLevelAndBlocksAreSampleExact) {
    Ratio r = GetParam();
    // A tone at a fifth of the lower rate's Nyquist frequency, rates in units of the lower one.
    double low = 8000, high = 8000.0 * r.in / r.out;
    unsigned groups = 400;
    Samples in = Sine(low / 10, high, groups * r.in, 16000);
    Samples whole = Down(r.type, in, groups * r.out);
    EXPECT_NEAR(20 * std::log10(Rms(whole, whole.size() / 4) / (16000 / std::sqrt(2))), 0, 0.1);
    // The same in blocks of whole groups of different sizes.
    Downsampler d;
    downsampler_init(&d, r.type);
    Samples blocks(whole.size());
    unsigned done = 0, step = 1;
    while (done < groups) {
        unsigned n = std::min(step, groups - done);
        downsample(&d, &in[done * r.in], n * r.out, &blocks[done * r.out]);
        done += n;
        step = step % 7 + 1;
    }
    EXPECT_EQ(blocks, whole);

    // The upsampler's input runs at the lower rate.
    Samples upIn = Sine(low / 10, low, groups * r.out, 16000);
    Samples up = Up(r.type, upIn, groups * r.in);
    EXPECT_NEAR(20 * std::log10(Rms(up, up.size() / 4) / (16000 / std::sqrt(2))), 0, 0.1);
}

TEST_P(ResamplerTypeTest, FullScaleSquareSaturatesWithoutWrapping) {
    Ratio r = GetParam();
    unsigned groups = 200;
    Samples in(groups * r.in);
    for (size_t i = 0; i < in.size(); ++i) in[i] = (i / 24) % 2 ? 32767 : -32768;
    Samples down = Down(r.type, in, groups * r.out);
    int top = 0, bottom = 0;
    for (size_t i = 0; i + 1 < down.size(); ++i) {
        // Overshoot of the square's edges clips at the rails; it never jumps to the other sign.
        ASSERT_FALSE(down[i] > 30000 && down[i + 1] < -30000) << i;
        ASSERT_FALSE(down[i] < -30000 && down[i + 1] > 30000) << i;
        top += down[i] == 32767;
        bottom += down[i] == -32768;
    }
    EXPECT_GT(top, 0);
    EXPECT_GT(bottom, 0);
    Samples upIn(groups * r.out);
    for (size_t i = 0; i < upIn.size(); ++i) upIn[i] = (i / 12) % 2 ? 32767 : -32768;
    Samples up = Up(r.type, upIn, groups * r.in);
    top = bottom = 0;
    for (size_t i = 0; i + 1 < up.size(); ++i) {
        ASSERT_FALSE(up[i] > 30000 && up[i + 1] < -30000) << i;
        ASSERT_FALSE(up[i] < -30000 && up[i + 1] > 30000) << i;
        top += up[i] == 32767;
        bottom += up[i] == -32768;
    }
    EXPECT_GT(top, 0);
    EXPECT_GT(bottom, 0);
}

TEST_P(ResamplerTypeTest, UpsamplesInPlaceToTheStart) {
    Ratio r = GetParam();
    unsigned groups = 50;
    Samples in = Sine(700, 8000, groups * r.out, 12000);
    Samples expected = Up(r.type, in, groups * r.in);
    // The input sits at the end of the output buffer, in a heap block of exactly that size.
    Samples buffer(groups * r.in);
    std::copy(in.begin(), in.end(), buffer.end() - in.size());
    Upsampler u;
    upsampler_init(&u, r.type);
    upsample(&u, &buffer[buffer.size() - in.size()], static_cast<unsigned>(in.size()), buffer.data());
    EXPECT_EQ(buffer, expected);
}

INSTANTIATE_TEST_SUITE_P(Types, ResamplerTypeTest, ::testing::ValuesIn(RATIOS),
                         [](const ::testing::TestParamInfo<Ratio>& info) {
                             return "Type" + std::to_string(info.param.type);
                         });

TEST(ResamplerTest, TypesByRatio) {
    EXPECT_EQ(resampler_type(2), 0);
    EXPECT_EQ(resampler_type(5), 0);
    EXPECT_EQ(resampler_type(3), 1);
    EXPECT_EQ(resampler_type(4), 2);
    EXPECT_EQ(resampler_type(6), 3);
    EXPECT_EQ(resampler_type(1), -1);
    EXPECT_EQ(resampler_type(8), -1);
}

TEST(ResamplerTest, UnknownTypeDoesNothing) {
    Downsampler d;
    downsampler_init(&d, 0);
    d.history[3] = 77;
    downsampler_init(&d, 7);
    EXPECT_EQ(d.type, 7);
    EXPECT_EQ(d.history[3], 77); // nothing cleared
    Samples in(4, 100), out(2, -5);
    downsample(&d, in.data(), 2, out.data());
    EXPECT_EQ(out, (Samples{-5, -5}));
    Upsampler u;
    upsampler_init(&u, 9);
    upsample(&u, in.data(), 2, out.data());
    EXPECT_EQ(out, (Samples{-5, -5}));
}

TEST(ResamplerTest, TypeZeroBlockOfEightyMovesOneHundredSixty) {
    // Exactly sized heap blocks: reading or writing one sample more trips the address sanitizer.
    std::vector<int16_t> in(160, 500), down(80), up(160);
    Downsampler d;
    downsampler_init(&d, 0);
    downsample(&d, in.data(), 80, down.data());
    Upsampler u;
    upsampler_init(&u, 0);
    upsample(&u, down.data(), 80, up.data());
    EXPECT_NEAR(up.back(), 500, 2);
}

// Magnitude in dB of an impulse response at frequency f (sample rate fs), relative to its DC gain.
double ResponseDb(const std::vector<double>& h, double f, double fs) {
    std::complex<double> sum = 0, dc = 0;
    for (size_t k = 0; k < h.size(); ++k) {
        sum += h[k] * std::polar(1.0, -2 * M_PI * f * k / fs);
        dc += h[k];
    }
    return 20 * std::log10(std::abs(sum) / std::abs(dc));
}

TEST(ResamplerTest, TypeZeroRejectsAliasesAndImagesAbove4600Hz) {
    // Impulse responses at 16 kHz: the downsampler's filter, and the upsampler's two phases interleaved.
    Samples impulse(40, 0);
    impulse[0] = 32767;
    std::vector<double> down(33), up(32);
    {
        Downsampler d;
        downsampler_init(&d, 0);
        // Output i is sum c[k] x[2i - 32 + k]: an impulse at 0 gives the even taps, one at 1 the odd ones.
        Samples in(2 * 40, 0), out(40);
        in[0] = 32767;
        downsample(&d, in.data(), 40, out.data());
        Downsampler d2;
        downsampler_init(&d2, 0);
        Samples in2(2 * 40, 0), out2(40);
        in2[1] = 32767;
        downsample(&d2, in2.data(), 40, out2.data());
        for (int k = 0; k < 33; ++k) down[k] = k % 2 ? out2[(33 - k) / 2] : out[(32 - k) / 2];
    }
    {
        Samples out(80);
        Upsampler u;
        upsampler_init(&u, 0);
        upsample(&u, impulse.data(), 40, out.data());
        for (int k = 0; k < 32; ++k) up[k] = out[k];
    }
    double worstAlias = -200, worstImage = -200;
    for (double f = 4600; f <= 8000; f += 10) {
        worstAlias = std::max(worstAlias, ResponseDb(down, f, 16000));
        worstImage = std::max(worstImage, ResponseDb(up, f, 16000));
    }
    EXPECT_LT(worstAlias, -50) << worstAlias;
    EXPECT_LT(worstImage, -48) << worstImage;
    // 1 kHz passes within 0.1 dB both ways.
    EXPECT_NEAR(ResponseDb(down, 1000, 16000), 0, 0.1);
    EXPECT_NEAR(ResponseDb(up, 1000, 16000), 0, 0.1);
}

TEST(ResamplerTest, OneKilohertzThroughBothDirectionsStaysOneKilohertz) {
    SignalFolder folder;
    Samples tone16 = folder.Synth(16000, 1, "sine 1000", 0.5);
    Samples down = Down(0, tone16, static_cast<unsigned>(tone16.size() / 2));
    Samples up = Up(0, down, static_cast<unsigned>(down.size() * 2));
    auto d = folder.Tone(Samples(down.begin() + 100, down.end()), 8000);
    auto u = folder.Tone(Samples(up.begin() + 200, up.end()), 16000);
    EXPECT_NEAR(d["frequency"], 1000, 1);
    EXPECT_NEAR(u["frequency"], 1000, 1);
    double level = 20 * std::log10(0.5 / std::sqrt(2));
    EXPECT_NEAR(d["level"], level, 0.1);
    EXPECT_NEAR(u["level"], level, 0.1);
    // Round trip: the tone comes back 16 + 16 samples (at 16 kHz) late, otherwise nearly untouched.
    double signal = 0, error = 0;
    for (size_t i = 100; i + 32 < tone16.size(); ++i) {
        signal += double(tone16[i]) * tone16[i];
        error += double(up[i + 32] - tone16[i]) * (up[i + 32] - tone16[i]);
    }
    EXPECT_GT(10 * std::log10(signal / error), 35);
}

} // namespace
