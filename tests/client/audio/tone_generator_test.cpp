// The tone generator over the country plans: frequencies, levels and on/off times as rendered.
#include "client/audio/tone_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using Samples = std::vector<int16_t>;

double amplitude(const Samples& s, double rate, double f) {
    const double w = 2 * M_PI * f / rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int16_t x : s) {
        const double s0 = x + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double re = s1 - s2 * std::cos(w), im = s2 * std::sin(w);
    return 2 * std::sqrt(re * re + im * im) / static_cast<double>(s.size());
}

// n samples of a tone at rate, as the speaker pass renders it frame by frame.
Samples render(uint32_t flags, const std::vector<ToneSegment>& segments, size_t n, uint32_t rate = 16000) {
    ToneGenerator g;
    g.Play(flags, static_cast<int>(segments.size()), segments.data());
    Samples out(n, 0);
    const size_t frame = rate / 50;
    for (size_t at = 0; at < n; at += frame) {
        ToneGenerator::State s = g.Current();
        g.Pass(s, out.data() + at, static_cast<unsigned>(std::min(frame, n - at)), rate, false, false);
        g.Keep(s);
    }
    return out;
}

// The gain formula in floating point: 2^((level - 2560) / 1536), full scale from 2560, silent below -30207.
double expected_gain(int level) {
    if (level < -30207) return 0;
    return std::min(1.0, std::pow(2.0, (level - 2560) / 1536.0));
}

TEST(ToneGenerator, LevelsFollowTheGainFormula) {
    for (int level : {5000, 2560, 2559, 1024, 0, -256, -2560, -10000, -20000, -30207, -30208, -32768}) {
        SCOPED_TRACE(level);
        const Samples s = render(TONE_FLAG_LOOP, {{1000, 0, 1000, static_cast<int16_t>(level), 0, -32768}}, 16000);
        const double want = expected_gain(level) * 32767 / 2; // into the mixer's half scale
        EXPECT_NEAR(amplitude(s, 16000, 1000), want, std::max(2.0, want * 0.01));
    }
    EXPECT_EQ(tone_level_gain(2560), 0x8000);
    EXPECT_EQ(tone_level_gain(-30208), 0);
}

struct Sound {
    size_t start, end; // samples, end exclusive
};

// Runs of sound: a gap of more than `gap` zero samples separates two runs.
std::vector<Sound> runs(const Samples& s, size_t gap) {
    std::vector<Sound> out;
    size_t zeros = 0;
    bool in = false;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != 0) {
            if (!in) out.push_back({i, i + 1});
            in = true;
            zeros = 0;
            out.back().end = i + 1;
        } else if (in && ++zeros > gap) {
            in = false;
        }
    }
    return out;
}

TEST(ToneGenerator, EveryPlanTone) {
    constexpr size_t MS = 16; // samples per ms at 16 kHz
    for (int country = 0; country < 27; country++)
        for (int tone = 0; tone < 13; tone++) {
            SCOPED_TRACE("country " + std::to_string(country) + " tone " + std::to_string(tone));
            ToneSegment seg[TONE_MAX_SEGMENTS];
            uint32_t flags = 0;
            const int n = tone_lookup(tone, country, &flags, seg);
            ASSERT_GT(n, 0);
            ASSERT_TRUE(flags & TONE_FLAG_LOOP);
            const std::vector<ToneSegment> list(seg, seg + n);
            const ToneSegment& sound = list[list[0].onMs == 0 ? 1 : 0];
            const double fmin = sound.frequency2 ? std::min(sound.frequency1, sound.frequency2) : sound.frequency1;
            const size_t halfWave = static_cast<size_t>(std::ceil(16000 / fmin / 2)) + 1;

            // frequencies within 1 Hz: over one second, the strongest bin near each is the oscillator's
            const Samples steady = render(
                TONE_FLAG_LOOP, {{1000, 0, sound.frequency1, sound.level1, sound.frequency2, sound.level2}}, 16000);
            for (uint16_t f : {sound.frequency1, sound.frequency2}) {
                if (!f) continue;
                double best = 0, at = 0;
                for (int d = -5; d <= 5; d++)
                    if (double a = amplitude(steady, 16000, f + d); a > best) best = a, at = f + d;
                EXPECT_NEAR(at, f, 1.0);
            }
            // one oscillator: the level by the formula (two at full scale clip together)
            if (!sound.frequency2) {
                EXPECT_NEAR(amplitude(steady, 16000, sound.frequency1), expected_gain(sound.level1) * 32767 / 2,
                            expected_gain(sound.level1) * 32767 / 2 * 0.01);
            }

            // on and off times over one cycle and the start of the next: the lead pause plays once
            std::vector<Sound> want;
            size_t t = 0;
            auto add = [&](size_t on, size_t off) {
                if (!want.empty() && want.back().end == t)
                    want.back().end = t + on; // no off time between: one run
                else
                    want.push_back({t, t + on});
                t += on + off;
            };
            t = list[0].onMs == 0 ? list[0].offMs * MS : 0;
            const size_t first = list[0].onMs == 0 ? 1 : 0;
            for (int cycle = 0; cycle < 2; cycle++)
                for (size_t i = first; i < list.size(); i++) add(list[i].onMs * MS, list[i].offMs * MS);
            const size_t length = std::min<size_t>(want[0].start + 8 * 16000, t);
            const Samples s = render(flags & ~TONE_FLAG_AUTOOFF, list, length);
            std::vector<Sound> got = runs(s, halfWave);
            while (!want.empty() && want.back().start + halfWave >= length) want.pop_back();
            for (Sound& w : want) w.end = std::min(w.end, length);
            ASSERT_GE(got.size(), want.size());
            for (size_t i = 0; i < want.size(); i++) {
                EXPECT_NEAR(static_cast<double>(got[i].start), static_cast<double>(want[i].start), 1) << "run " << i;
                // the sound ends at the next zero crossing after the on time
                if (want[i].end < length) {
                    EXPECT_GE(got[i].end + 1, want[i].end) << "run " << i;
                    EXPECT_LE(got[i].end, want[i].end + halfWave) << "run " << i;
                }
            }
        }
}

TEST(ToneGenerator, EuropeanBusyPausesOnceThenHalfSeconds) {
    ToneSegment seg[TONE_MAX_SEGMENTS];
    uint32_t flags = 0;
    const int n = tone_lookup_by_name("busy", "EUROPE-PBX", &flags, seg);
    const Samples s = render(flags, std::vector<ToneSegment>(seg, seg + n), 4 * 16000);
    const std::vector<Sound> got = runs(s, 20);
    ASSERT_EQ(got.size(), 4u);
    for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(static_cast<double>(got[i].start), 8000.0 + 16000.0 * i, 1);
    EXPECT_TRUE(std::all_of(s.begin(), s.begin() + 8000, [](int16_t x) { return x == 0; }));
}

TEST(ToneGenerator, StopFinishesTheHalfWave) {
    ToneGenerator g;
    const ToneSegment seg{1000, 0, 425, 2560, 0, -32768};
    g.Play(TONE_FLAG_LOOP, 1, &seg);
    Samples s(16000, 0);
    ToneGenerator::State st = g.Current();
    g.Pass(st, s.data(), 101, 16000, false, false); // stops mid-wave
    g.Keep(st);
    ASSERT_NE(st.lastSample, 0);
    EXPECT_FALSE(g.Stop(true));
    EXPECT_TRUE(g.Active());
    st = g.Current();
    g.Pass(st, s.data() + 101, 320, 16000, false, false);
    g.Keep(st);
    EXPECT_FALSE(g.Active());
    const std::vector<Sound> got = runs(s, 0);
    ASSERT_FALSE(got.empty());
    // the last sample of sound has the sign of the stopped half-wave, and comes within half a period
    EXPECT_LE(got.back().end, 101u + 16000 / 425 / 2 + 1);
    EXPECT_GT(got.back().end, 101u);
}

TEST(ToneGenerator, NothingToPlayStartsNothing) {
    ToneGenerator g;
    const ToneSegment seg{100, 0, 425, 0, 0, -32768};
    g.Play(0, 1, &seg);
    Samples s(16000, 0);
    ToneGenerator::State st = g.Current();
    g.Pass(st, s.data(), 16000, 16000, false, false);
    g.Keep(st);
    ASSERT_FALSE(g.Active());
    // a later tone without segments must not replay what ended
    EXPECT_FALSE(g.Play(0, 0, nullptr));
    EXPECT_FALSE(g.Active());
}

// A tone started while another plays replaces it at once, whatever the two tones' flags: busy after
// ringback, the dial tone after busy, a digit with feedback during the dial tone.
TEST(ToneGenerator, ANewToneReplacesAPlayingOneAtOnce) {
    ToneSegment digit;
    ASSERT_EQ(tone_dtmf_lookup('5', &digit), 1);
    const ToneSegment ringback{1000, 3000, 425, -2560, 0, -32768};
    const ToneSegment busy{500, 500, 620, -2048, 0, -32768};
    const ToneSegment dial{65535, 0, 350, -3328, 440, -3328};
    struct Case {
        const char* what;
        uint32_t oldFlags, newFlags;
        ToneSegment old, now;
        double frequency;
    };
    const std::vector<Case> cases = {
        {"busy after ringback", TONE_FLAG_LOOP | TONE_FLAG_BOTH, TONE_FLAG_LOOP, ringback, busy, 620},
        {"the same flags, looping", TONE_FLAG_LOOP, TONE_FLAG_LOOP, busy, dial, 440},
        {"a digit with feedback in the dial tone", TONE_FLAG_LOOP, TONE_FLAG_PEER | TONE_FLAG_BOTH, dial, digit, 1336},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToneGenerator g;
        EXPECT_TRUE(g.Play(c.oldFlags, 1, &c.old));
        Samples s(3200, 0);
        ToneGenerator::State st = g.Current();
        g.Pass(st, s.data(), 320, 16000, false, false);
        g.Keep(st);
        EXPECT_FALSE(g.Play(c.newFlags, 1, &c.now)) << "a tone sounded before and sounds on";
        EXPECT_TRUE(g.Active());
        st = g.Current();
        g.Pass(st, s.data() + 320, 2880, 16000, false, false);
        g.Keep(st);
        const Samples after(s.begin() + 640, s.end());
        EXPECT_GT(amplitude(after, 16000, c.frequency), 1000) << "the new tone sounds";
    }
}

TEST(ToneGenerator, DigitsQueueOneAfterAnother) {
    ToneSegment one, two;
    ASSERT_EQ(tone_dtmf_lookup('1', &one), 1);
    ASSERT_EQ(tone_dtmf_lookup('2', &two), 1);
    ToneGenerator g;
    EXPECT_TRUE(g.Play(TONE_FLAG_PEER | TONE_FLAG_BOTH, 1, &one));
    EXPECT_FALSE(g.Play(TONE_FLAG_PEER | TONE_FLAG_BOTH, 1, &two));
    Samples s(16000, 0);
    for (size_t at = 0; at < s.size(); at += 320) {
        ToneGenerator::State st = g.Current();
        g.Pass(st, s.data() + at, 320, 16000, false, false);
        g.Keep(st);
    }
    EXPECT_FALSE(g.Active());
    const std::vector<Sound> got = runs(s, 20);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NEAR(static_cast<double>(got[0].start), 0, 1);
    EXPECT_NEAR(static_cast<double>(got[1].start), 4800, 1);
    EXPECT_NEAR(static_cast<double>(got[0].end), 2400, 20);
    EXPECT_NEAR(static_cast<double>(got[1].end), 7200, 20);
    // each digit is its own pair of frequencies
    const Samples first(s.begin(), s.begin() + 2400), second(s.begin() + 4800, s.begin() + 7200);
    EXPECT_GT(amplitude(first, 16000, 1209), 5 * amplitude(first, 16000, 1336));
    EXPECT_GT(amplitude(second, 16000, 1336), 5 * amplitude(second, 16000, 1209));
}

} // namespace
