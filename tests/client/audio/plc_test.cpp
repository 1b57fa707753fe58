// The loss concealer: its level edges, saturation, the longest period, tone continuation and speech
// with losses beside zero fill and spandsp's concealer (run by quality.py).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "client/audio/dsp.h"
#include "client/audio/plc.h"
#include "tests/support/audio_signals.h"

namespace {

using audio_test::Samples;
using audio_test::SignalFolder;

void Feed(PlcState* s, const Samples& in) {
    for (int16_t x : in) plc_good(s, x, x);
}

// The pair a concealment step stored, before the level was applied to its output.
PlcPair LastStored(const PlcState& s) {
    unsigned at = (s.writeIndex + PLC_HISTORY - 1) % PLC_HISTORY;
    return {s.historyA[at], s.historyB[at]};
}

Samples Tone(double frequency, size_t n, double amplitude, unsigned noise = 0) {
    Samples s(n);
    uint32_t seed = 7;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        int jitter = noise ? static_cast<int>((seed >> 8) % (2 * noise + 1)) - static_cast<int>(noise) : 0;
        s[i] = static_cast<int16_t>(std::clamp<long>(
            std::lround(amplitude * std::sin(2 * M_PI * frequency * i / 8000)) + jitter, -32768, 32767));
    }
    return s;
}

TEST(PlcTest, LossAfterResetIsSilenceWithTheLongestPeriod) {
    PlcState s;
    plc_reset(&s);
    for (int i = 0; i < 2000; ++i) {
        PlcPair p = plc_conceal(&s);
        ASSERT_EQ(p.a, 0) << i;
        ASSERT_EQ(p.b, 0) << i;
    }
    EXPECT_EQ(s.noiseAmplitude, 0);
    // All-zero history: coarse period 120, best lag 121, no offset.
    EXPECT_EQ(s.period, 121u << 16);
}

TEST(PlcTest, PeriodOf121SamplesContinuesTheTone) {
    // A tone of 121.5 samples a period makes the fine search pick 121 on a real signal: the period
    // buffers must hold 121 samples (bounds-checked under the sanitizers).
    Samples tone = Tone(8000 / 121.5, 4000, 8000);
    PlcState s;
    plc_reset(&s);
    Feed(&s, Samples(tone.begin(), tone.begin() + 3000));
    Samples concealed;
    for (int i = 0; i < 400; ++i) concealed.push_back(plc_conceal(&s).a);
    EXPECT_EQ(s.period >> 16, 121u);
    // The first two periods follow the tone closely (correlation with the true continuation).
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < 242; ++i) {
        xy += double(concealed[i]) * tone[3000 + i];
        xx += double(concealed[i]) * concealed[i];
        yy += double(tone[3000 + i]) * tone[3000 + i];
    }
    EXPECT_GT(xy / std::sqrt(xx * yy), 0.95);
}

TEST(PlcTest, LevelIsFullFor800PairsThenFadesToSilenceAt1621) {
    PlcState s;
    plc_reset(&s);
    Feed(&s, Tone(300, 2000, 10000, 3000));
    ASSERT_NE(s.lost, true);
    int nonzeroLate = 0;
    for (int k = 1; k <= 1800; ++k) {
        PlcPair out = plc_conceal(&s);
        PlcPair stored = LastStored(s);
        if (k == 1) {
            ASSERT_GT(s.noiseAmplitude, 0); // noise keeps the stored pairs going
        }
        if (k <= 800) {
            ASSERT_EQ(out.a, stored.a) << k;
            ASSERT_EQ(out.b, stored.b) << k;
        } else if (k == 801) {
            ASSERT_EQ(out.a, static_cast<int16_t>((stored.a * 32767) >> 15)) << k;
        } else if (k >= 1621) {
            ASSERT_EQ(out.a, 0) << k;
            ASSERT_EQ(out.b, 0) << k;
            nonzeroLate += stored.a != 0;
        }
        if (k == 1620) {
            ASSERT_EQ(out.a, static_cast<int16_t>((stored.a * 7) >> 15)) << k;
        }
    }
    EXPECT_GT(nonzeroLate, 0);
}

TEST(PlcTest, VeryNegativeSumsSaturateToMinus32758) {
    // A full-scale square with noise: the synthetic continuation plus negative noise passes -32768.
    Samples in(3000);
    uint32_t seed = 3;
    for (size_t i = 0; i < in.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        int noise = static_cast<int>((seed >> 8) % 4001) - 2000;
        in[i] = static_cast<int16_t>(std::clamp((i / 20) % 2 ? 32767 + noise : -32768 + noise, -32768, 32767));
    }
    PlcState s;
    plc_reset(&s);
    Feed(&s, in);
    int atFloor = 0, beyond = 0;
    for (int k = 0; k < 400; ++k) {
        plc_conceal(&s);
        int16_t a = LastStored(s).a, b = LastStored(s).b;
        atFloor += (a == -32758) + (b == -32758);
        beyond += (a < -32758 && a != -32768) + (b < -32758 && b != -32768);
    }
    EXPECT_GT(atFloor, 0);
    EXPECT_EQ(beyond, 0);
}

TEST(PlcTest, FirstConcealedSampleComesFromBufferZeroOnlyForLargeFractions) {
    // Tones of many periods give fitted fractions on both sides of one half.
    int large = 0, small = 0;
    for (double f = 70; f < 400; f += 7.3) {
        PlcState s;
        plc_reset(&s);
        Feed(&s, Tone(f, 2000, 9000, 500));
        const int16_t POISON = 30001;
        for (auto& row : s.buffersA) std::fill(std::begin(row), std::end(row), POISON);
        uint32_t noiseState = s.noiseState;
        PlcPair first = plc_conceal(&s);
        unsigned T = s.period >> 16, F = s.period & 0xFFFF;
        int16_t noise[2];
        noise_fill(noise, 2, s.noiseAmplitude, &noiseState);
        if (F >= 32768) {
            ++large;
            // x[280], the filtered sample a period and a fraction back, stored at T - 1 of buffer 0.
            ASSERT_NE(s.buffersA[0][T - 1], POISON) << f;
            EXPECT_EQ(first.a, std::clamp(s.buffersA[0][T - 1] + noise[0], -32758, 32767)) << f;
            EXPECT_EQ(s.current, 0) << f;
        } else {
            ++small;
            // Buffer 0 is neither filled nor read: the first sample already comes from buffer 1 or a spare.
            for (unsigned k = 0; k < T; ++k) ASSERT_EQ(s.buffersA[0][k], POISON) << f;
            EXPECT_NE(s.current, 0) << f;
            EXPECT_NE(first.a, std::clamp(POISON + noise[0], -32758, 32767)) << f;
        }
    }
    EXPECT_GT(large, 0);
    EXPECT_GT(small, 0);
}

TEST(PlcTest, ShortLossCrossFadesBackIn81Pairs) {
    Samples tone = Tone(440, 4000, 9000);
    for (int lossPairs : {80, 1000}) {
        PlcState s;
        plc_reset(&s);
        Feed(&s, Samples(tone.begin(), tone.begin() + 2000));
        for (int k = 0; k < lossPairs; ++k) plc_conceal(&s);
        int firstExact = -1;
        for (int k = 0; k < 200; ++k) {
            int16_t x = tone[2000 + k];
            PlcPair out = plc_good(&s, x, x);
            if (out.a == x && out.b == x && firstExact < 0 && !s.lost && !s.recoveryFade) firstExact = k;
            if (firstExact >= 0) {
                ASSERT_EQ(out.a, x) << lossPairs << " " << k;
            }
        }
        // 81 pairs of cross-fade; the level fade-in of a long loss ends within them.
        EXPECT_EQ(firstExact, 81) << lossPairs;
    }
}

TEST(PlcTest, ToneOf300HzContinuesAt300Hz) {
    PlcState s;
    plc_reset(&s);
    Feed(&s, Tone(300, 2000, 10000));
    Samples concealed;
    for (int k = 0; k < 480; ++k) concealed.push_back(plc_conceal(&s).a);
    SignalFolder folder;
    auto t = folder.Tone(concealed, 8000);
    EXPECT_NEAR(t["frequency"], 300, 3);
}

// Speech with 20 ms frames lost at random (fixed seed): concealed, zero-filled and through spandsp.
struct LossRun {
    Samples ours, zero;
    std::string lostFrames; // frame numbers, for spandsp's concealer
    LossRun(const Samples& speech, double lossRate, bool pairs16k) {
        size_t frame = pairs16k ? 320 : 160;
        ours.resize(speech.size());
        zero.resize(speech.size());
        PlcState s;
        plc_reset(&s);
        uint32_t seed = 12345;
        for (size_t at = 0; at + frame <= speech.size(); at += frame) {
            seed = seed * 1664525u + 1013904223u;
            bool lost = at > 0 && (seed >> 8) % 1000 < lossRate * 1000;
            if (lost) {
                lostFrames += std::to_string(at / frame) + ",";
            } else {
                std::copy(speech.begin() + at, speech.begin() + at + frame, zero.begin() + at);
            }
            for (size_t i = at; i < at + frame; i += pairs16k ? 2 : 1) {
                PlcPair p = lost ? plc_conceal(&s) : plc_good(&s, speech[i], pairs16k ? speech[i + 1] : speech[i]);
                ours[i] = p.a;
                if (pairs16k) ours[i + 1] = p.b;
            }
        }
    }
};

class PlcSpeechTest : public ::testing::TestWithParam<bool> {};

TEST_P(PlcSpeechTest, LostFramesBeatSilenceInsertion) {
    SignalFolder folder;
    bool pairs16k = GetParam();
    int frame = pairs16k ? 320 : 160;
    Samples speech = folder.Speech(pairs16k ? 16000 : 8000, -3);
    for (double rate : {0.05, 0.20}) {
        LossRun run(speech, rate, pairs16k);
        ASSERT_FALSE(run.lostFrames.empty());
        // Segmental SNR over the lost frames (silence scores 0 dB there) and over the whole signal,
        // where the exact frames after a loss favour silence insertion over any cross-fade.
        auto ours = folder.Compare(speech, run.ours, 0, frame, run.lostFrames);
        auto zero = folder.Compare(speech, run.zero, 0, frame, run.lostFrames);
        std::printf("loss %.0f %% at %s kHz, segmental SNR of lost frames / of all: ours %.2f / %.2f dB, "
                    "silence %.2f / %.2f dB",
                    rate * 100, pairs16k ? "16" : "8", ours["only"], ours["segsnr"], zero["only"], zero["segsnr"]);
        if (!pairs16k) {
            folder.Write("speech.raw", speech);
            folder.Quality("spandsp-plc " + folder.Path("speech.raw") + " " + folder.Path("spandsp.raw") +
                           " --frame 160 --lost " + run.lostFrames);
            auto theirs = folder.Compare(speech, folder.Read("spandsp.raw"), 0, frame, run.lostFrames);
            std::printf(", spandsp %.2f / %.2f dB", theirs["only"], theirs["segsnr"]);
        }
        std::printf("\n");
        EXPECT_GT(ours["only"], zero["only"] + 0.5) << rate;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, PlcSpeechTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "PairsAt16kHz" : "SamplesAt8kHz");
                         });

} // namespace
