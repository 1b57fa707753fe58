// Call-progress tones of the country plans, the DTMF table, and tone_play/tone_stop on a manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/audio/silent_audio.h"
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
        {"busy", "EUROPE-PBX", LOOP, {PAUSE500, "500/500 425@2560+0@-32768"}},
        {"busy", "EUROPE-PUBLIC", LOOP, {PAUSE500, "500/500 425@2560+0@-32768"}}, // the base plan's
        {"busy", "US", LOOP, {PAUSE500, "500/500 620@2048+450@2048"}},
        {"busy", "GERMANY", LOOP, {PAUSE500, "250/250 425@2560+0@-32768"}},
        {"dialing", "US", LOOP, {"65535/0 440@3328+350@3328"}}, // continuous
        {"dialing",
         "EUROPE-PBX",
         LOOP,
         {"250/250 425@2560+0@-32768", "250/250 425@2560+0@-32768", "250/1000 425@2560+0@-32768"}},
        {"ringback",
         "UK",
         LOOP | TONE_FLAG_BOTH,
         {PAUSE500, "400/200 450@3328+400@3328", "390/2010 450@3328+400@3328"}},
        {"calling", "FRANCE", LOOP | TONE_FLAG_AUTOOFF, {PAUSE500, "990/3990 425@2560+0@-32768"}},
        {"holding", "EUROPE-PBX", LOOP, {"0/2000 0@-32768+0@-32768", "1000/3000 425@2560+0@-32768"}},
        // four pairs, an off of 65535 played as 0, no lead pause
        {"callwaiting",
         "UK",
         LOOP | TONE_FLAG_PASSTHROUGH,
         {"100/900 400@4096+0@-32768", "100/5000 400@4096+0@-32768", "100/900 400@4096+0@-32768",
          "100/0 400@4096+0@-32768"}},
        // the one plan with a lead pause of its own
        {"callwaiting",
         "CZECH-PUBLIC",
         LOOP | TONE_FLAG_PASSTHROUGH,
         {PAUSE500, "200/500 425@2560+0@-32768", "200/0 425@2560+0@-32768"}},
        {"conference", "SOUTH AFRICA", LOOP | TONE_FLAG_PASSTHROUGH, {"200/0 400@4096+0@-32768"}},
        {"nonsense",
         "nowhere",
         LOOP,
         {"250/250 425@2560+0@-32768", "250/250 425@2560+0@-32768", "250/1000 425@2560+0@-32768"}},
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
              (std::vector<std::string>{"60/250 425@2560+0@-32768", "60/5000 425@2560+0@-32768"}));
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
              (std::vector<std::string>{"2:500/500 620@2048+450@2048", "2:65535/0 440@3328+350@3328", "stop"}));
}

} // namespace
