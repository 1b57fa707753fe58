// Call-progress tones of the country plans, the DTMF table, and tone_play/tone_stop on a manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "client/audio/silent_audio.h"
#include "client/audio/tone_generator.h"
#include "client/audio/tones.h"

namespace {

std::string text(const ToneSegment& s) {
    return std::to_string(s.onMs) + "/" + std::to_string(s.offMs) + " " + std::to_string(s.frequency1) + "@" +
           std::to_string(s.level1) + "+" + std::to_string(s.frequency2) + "@" + std::to_string(s.level2);
}

std::vector<std::string> texts(const ToneSegment* s, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; i++) out.push_back(text(s[i]));
    return out;
}

constexpr uint32_t LOOP = TONE_FLAG_LOOP;
const std::string PAUSE500 = "0/500 0@-32768+0@-32768";

TEST(Tones, CountryPlansGiveSegmentsAndFlags) {
    struct Case {
        const char* tone;
        const char* country;
        uint32_t flags;
        std::vector<std::string> segments;
    };
    const std::vector<Case> cases = {
        {"busy", "EUROPE-PBX", LOOP, {PAUSE500, "500/500 425@-2560+0@-32768"}},
        {"busy", "EUROPE-PUBLIC", LOOP, {PAUSE500, "500/500 425@-2560+0@-32768"}}, // the base plan's
        {"busy", "US", LOOP, {PAUSE500, "500/500 620@-2048+450@-2048"}},
        {"busy", "GERMANY", LOOP, {PAUSE500, "250/250 425@-2560+0@-32768"}},
        {"dialing", "US", LOOP, {"65535/0 440@-3328+350@-3328"}}, // continuous
        {"dialing",
         "EUROPE-PBX",
         LOOP,
         {"250/250 425@-2560+0@-32768", "250/250 425@-2560+0@-32768", "250/1000 425@-2560+0@-32768"}},
        {"ringback",
         "UK",
         LOOP | TONE_FLAG_BOTH,
         {PAUSE500, "400/200 450@-3328+400@-3328", "390/2010 450@-3328+400@-3328"}},
        {"calling", "FRANCE", LOOP | TONE_FLAG_AUTOOFF, {PAUSE500, "990/3990 425@-2560+0@-32768"}},
        {"holding", "EUROPE-PBX", LOOP, {"0/2000 0@-32768+0@-32768", "1000/3000 425@-2560+0@-32768"}},
        // four pairs, an off of 65535 played as 0, no lead pause
        {"callwaiting",
         "UK",
         LOOP | TONE_FLAG_PASSTHROUGH,
         {"100/900 400@-4096+0@-32768", "100/5000 400@-4096+0@-32768", "100/900 400@-4096+0@-32768",
          "100/0 400@-4096+0@-32768"}},
        // the one plan with a lead pause of its own
        {"callwaiting",
         "CZECH-PUBLIC",
         LOOP | TONE_FLAG_PASSTHROUGH,
         {PAUSE500, "200/500 425@-2560+0@-32768", "200/0 425@-2560+0@-32768"}},
        {"conference", "SOUTH AFRICA", LOOP | TONE_FLAG_PASSTHROUGH, {"200/0 400@-4096+0@-32768"}},
        {"nonsense",
         "nowhere",
         LOOP,
         {"250/250 425@-2560+0@-32768", "250/250 425@-2560+0@-32768", "250/1000 425@-2560+0@-32768"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tone) + " " + c.country);
        ToneSegment s[TONE_MAX_SEGMENTS];
        uint32_t flags = 0;
        int n = tone_lookup_by_name(c.tone, c.country, &flags, s);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(texts(s, n), c.segments);
    }
    ToneSegment a[TONE_MAX_SEGMENTS], b[TONE_MAX_SEGMENTS];
    uint32_t fa, fb;
    EXPECT_EQ(texts(a, tone_lookup(13, 40, &fa, a)), texts(b, tone_lookup(TONE_DIALING, 0, &fb, b)))
        << "out of range: dialing of the first plan";
    EXPECT_EQ(texts(a, tone_lookup(TONE_CALLWAITING, 26, &fa, a)),
              (std::vector<std::string>{"60/250 425@-2560+0@-32768", "60/5000 425@-2560+0@-32768"}));
}

TEST(Tones, DtmfDigits) {
    ToneSegment s;
    ASSERT_EQ(tone_dtmf_lookup('5', &s), 1);
    EXPECT_EQ(text(s), "150/150 770@-10+1336@-8");
    ASSERT_EQ(tone_dtmf_lookup('D', &s), 1);
    EXPECT_EQ(text(s), "150/150 941@-10+1633@-8");
    EXPECT_EQ(tone_dtmf_lookup('x', &s), 0);
    EXPECT_EQ(tone_dtmf_lookup('\0', &s), 0);
}

class ToneRecorder : public SilentAudioIo {
public:
    ToneRecorder() : SilentAudioIo(nullptr) {}
    void PlayTone(uint32_t flags, int count, const void* segments) override {
        played.push_back(std::to_string(flags) + ":" +
                         (count ? text(static_cast<const ToneSegment*>(segments)[count - 1]) : "-"));
    }
    void StopTone() override { played.push_back("stop"); }
    std::vector<std::string> played;
};

TEST(Tones, PlayAndStopOnTheManager) {
    ToneRecorder audio;
    tone_play(TONE_BUSY, 2, &audio);
    tone_play(TONE_DIALING, 2, &audio);
    tone_stop(&audio);
    tone_play(TONE_BUSY, 2, nullptr);
    tone_stop(nullptr);
    EXPECT_EQ(audio.played,
              (std::vector<std::string>{"2:500/500 620@-2048+450@-2048", "2:65535/0 440@-3328+350@-3328", "stop"}));
}

} // namespace

namespace {

// The amplitude of the component at f over a Hann window (two oscillators 50 Hz apart stay apart).
double component(const std::vector<int16_t>& s, size_t from, size_t n, double f) {
    double re = 0, im = 0, weights = 0;
    for (size_t i = 0; i < n; i++) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1));
        const double phase = 2 * M_PI * f * double(i) / 16000;
        re += w * s[from + i] * std::cos(phase);
        im += w * s[from + i] * std::sin(phase);
        weights += w;
    }
    return 2 * std::sqrt(re * re + im * im) / weights;
}

// Seconds of a tone as the speaker plays it: the mixer's half-scale frames, doubled by the device.
std::vector<int16_t> on_the_device(uint32_t flags, const ToneSegment* segments, int count, size_t n) {
    ToneGenerator g;
    g.Play(flags, count, segments);
    std::vector<int16_t> out(n, 0);
    for (size_t at = 0; at + 320 <= n; at += 320) {
        ToneGenerator::State s = g.Current();
        g.Pass(s, out.data() + at, 320, 16000, flags & TONE_FLAG_PEER, false);
        g.Keep(s);
    }
    for (int16_t& x : out) x = x < -16384 ? int16_t(-32768) : x < 16384 ? int16_t(2 * x) : int16_t(32767);
    return out;
}

} // namespace

// Every built-in tone of every plan on the speaker: below full scale, unclipped, each oscillator at
// the plan's level: -10 dB of the tables 10 dB below level 0, which sounds about 10 dB below the
// device's full scale.
TEST(Tones, EveryBuiltInToneSoundsAtItsLevelWithoutClipping) {
    const size_t n = 16000 * 4;
    for (int country = 0; country < 27; country++) {
        for (int tone = 0; tone < 13; tone++) {
            SCOPED_TRACE(std::to_string(country) + "/" + std::to_string(tone));
            uint32_t flags = 0;
            ToneSegment segments[TONE_MAX_SEGMENTS];
            const int count = tone_lookup(tone, country, &flags, segments);
            const std::vector<int16_t> played = on_the_device(flags, segments, count, n);
            int peak = 0;
            for (int16_t x : played) peak = std::max(peak, std::abs(int(x)));
            EXPECT_LT(peak, 32000) << "below full scale, so never clipped";
            // the first on time, after the lead pause when there is one
            const bool lead = segments[0].onMs == 0;
            const ToneSegment& on = segments[lead ? 1 : 0];
            ASSERT_GT(on.onMs, 0);
            const size_t start = lead ? 16 * segments[0].offMs : 0;
            const size_t length = std::min<size_t>(16 * on.onMs / 2, 4000);
            const double want = 32768 * std::pow(2.0, (on.level1 - 2560) / 1536.0);
            const size_t from = start + std::min<size_t>(16 * on.onMs / 4, 1600);
            ASSERT_LE(from + length, n);
            const double got = component(played, from, length, on.frequency1);
            EXPECT_NEAR(20 * std::log10(got / want), 0, 0.5) << got << " for " << want;
        }
    }
}

// A DTMF digit (level about 0 dB) is about 10 dB above a call-progress tone of -10 dB, as the tables
// mean: the far end gets both oscillators about 10 dB below full scale, unclipped; the speaker's copy
// with local feedback is 12 dB lower.
TEST(Tones, DtmfSoundsUnclippedTenDecibelsAboveTheMinusTenDecibelTones) {
    ToneSegment digit;
    ASSERT_EQ(tone_dtmf_lookup('5', &digit), 1);
    digit.offMs = 0;
    const std::vector<int16_t> sent = on_the_device(0, &digit, 1, 2400); // doubled as the encoders do
    const std::vector<int16_t> feedback = on_the_device(TONE_FLAG_PEER | TONE_FLAG_BOTH, &digit, 1, 2400);
    uint32_t flags = 0;
    ToneSegment busy[TONE_MAX_SEGMENTS];
    const int count = tone_lookup(TONE_BUSY, 0, &flags, busy);
    const std::vector<int16_t> busyPlayed = on_the_device(flags, busy + 1, count - 1, 4800);
    const double dtmf = component(sent, 0, 2400, 770), tone = component(busyPlayed, 800, 4000, 425);
    EXPECT_NEAR(20 * std::log10(dtmf / tone), 10, 0.5);
    EXPECT_NEAR(20 * std::log10(dtmf / 32768), -10, 0.5);
    EXPECT_NEAR(20 * std::log10(component(feedback, 0, 2400, 770) / dtmf), -12, 0.5);
    int peak = 0;
    for (int16_t x : sent) peak = std::max(peak, std::abs(int(x)));
    EXPECT_LT(peak, 32000) << "the far end's digit is unclipped";
}
