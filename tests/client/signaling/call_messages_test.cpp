// The parts of call messages that stand alone: the delay before a released call ends, the
// call-progress tones, and messages written whole at any size.
#include <gtest/gtest.h>

#include <string>

#include "client/audio/tones.h"
#include "client/signaling/signaling_call_messages.h"

namespace {

struct DelayCase {
    const char* what;
    CallReleaseFacts facts;
    unsigned ms;
};

CallReleaseFacts Disc(uint16_t state, int cause, int autoHangup = AUTO_HANGUP_NONE) {
    CallReleaseFacts f;
    f.state = state;
    f.cause = cause;
    f.autoHangup = autoHangup;
    return f;
}

CallReleaseFacts Rel(uint16_t state, int cause, int autoHangup = AUTO_HANGUP_NONE) {
    CallReleaseFacts f = Disc(state, cause, autoHangup);
    f.rel = true;
    return f;
}

CallReleaseFacts With(CallReleaseFacts f, bool park, bool other, bool broken = false) {
    f.parkResult = park;
    f.otherCallActive = other;
    f.replacesBroken = broken;
    return f;
}

TEST(CallReleaseDelay, Table) {
    const DelayCase cases[] = {
        // "disc"
        {"disc connected cause 16", Disc(0x05, 16), 2500},
        {"disc connected incoming cause 16", Disc(0x85, 16), 2500},
        {"disc connected, connectedCalls", Disc(0x05, 16, AUTO_HANGUP_CONNECTED_CALLS), 0},
        {"disc allCalls", Disc(0x04, 17, AUTO_HANGUP_ALL_CALLS), 0},
        {"disc cause 26", Disc(0x04, 26), 0},
        {"disc incoming alerting", Disc(0x84, 17), 0},
        {"disc incoming waiting", Disc(0x484, 16), 0},
        {"disc alerting cause 17", Disc(0x04, 17), 10000},
        {"disc alerting cause 16", Disc(0x04, 16), 2500},
        {"disc setup sent cause 1", Disc(0x01, 1), 10000},
        {"disc after disc", Disc(0x07, 17), 2500},
        {"disc held connected (phase 5)", Disc(0x105, 17), 2500},
        // "rel"
        {"rel connected", Rel(0x05, 16), 2500},
        {"rel connected, connectedCalls", Rel(0x85, 16, AUTO_HANGUP_CONNECTED_CALLS), 0},
        {"rel allCalls", Rel(0x05, 16, AUTO_HANGUP_ALL_CALLS), 0},
        {"rel parked", With(Rel(0x05, 16), true, false), 0},
        {"rel another call active", With(Rel(0x05, 16), false, true), 0},
        {"rel replacing a broken call", With(Rel(0x05, 17), false, false, true), 0},
        {"rel cause 26", Rel(0x05, 26), 0},
        {"rel incoming not connected", Rel(0x84, 17), 0},
        {"rel outgoing alerting cause 16", Rel(0x04, 16), 0},
        {"rel outgoing setup cause 16", Rel(0x01, 16), 0},
        {"rel outgoing alerting cause 17", Rel(0x04, 17), 10000},
        {"rel idle cause 16", Rel(0x00, 16), 0},
        {"rel idle cause 1", Rel(0x00, 1), 10000},
        {"rel after disc", Rel(0x07, 16), 2500},
        {"rel held cause 16", Rel(0x105, 16), 2500},
    };
    for (const DelayCase& c : cases) EXPECT_EQ(CallReleaseDelay(c.facts), c.ms) << c.what;
}

// The tones calls play, as the audio layer's table gives them (levels are the audio layer's).
TEST(CallTones, BuiltInTable) {
    ToneSegment s[5];
    uint32_t flags = 0;
    // ringback of EUROPE-PBX: a lead pause of 500 ms, then 425 Hz at -10 dB, both directions, looping
    ASSERT_EQ(tone_lookup(TONE_RINGBACK, 0, &flags, s), 2);
    EXPECT_EQ(flags, 2u | 32u);
    EXPECT_EQ(s[0].onMs, 0);
    EXPECT_EQ(s[0].offMs, 500);
    EXPECT_EQ(s[0].level1, -32768);
    EXPECT_EQ(s[1].onMs, 1000);
    EXPECT_EQ(s[1].offMs, 3000);
    EXPECT_EQ(s[1].frequency1, 425);
    EXPECT_EQ(s[1].frequency2, 0);
    EXPECT_EQ(s[1].level2, -32768);
    // busy of the US: two oscillators at -8 dB
    ASSERT_EQ(tone_lookup(TONE_BUSY, 2, &flags, s), 2);
    EXPECT_EQ(flags, 2u);
    EXPECT_EQ(s[1].frequency1, 620);
    EXPECT_EQ(s[1].frequency2, 450);
    EXPECT_EQ(s[1].level1, s[1].level2);
    // call waiting of the UK: four pairs, an off of 65535 plays as 0, passthrough
    ASSERT_EQ(tone_lookup(TONE_CALLWAITING, 3, &flags, s), 4);
    EXPECT_EQ(flags, 2u | 8u);
    EXPECT_EQ(s[1].offMs, 5000);
    EXPECT_EQ(s[3].offMs, 0);
    // a country without a busy tone of its own (FRANCE) plays the EUROPE-PBX one
    ASSERT_EQ(tone_lookup(TONE_BUSY, 9, &flags, s), 2);
    EXPECT_EQ(s[1].onMs, 500);
    EXPECT_EQ(s[1].offMs, 500);
    // out of range: country 0, tone 0 (dialing: three pairs, no lead pause)
    ASSERT_EQ(tone_lookup(99, 99, &flags, s), 3);
    EXPECT_EQ(s[2].offMs, 1000);
    ASSERT_EQ(tone_lookup(TONE_DIALING, -1, &flags, s), 3);
}

TEST(CallMessage, EnvelopeInOrder) {
    SignalingCallMessage m(17, "rel");
    m.AddCause(16);
    std::optional<std::string> text = json_text_sized(m.Json(), 1024 * 1024);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"mt":"Signaling","call":17,"sig":{"type":"rel","cau":{"num":16}}})");
    EXPECT_FALSE(m.Spoiled());
}

TEST(CallMessage, SizedToContentAndNeverCut) {
    // a user-to-user text far beyond any fixed buffer is written whole
    std::string uui(300000, 'u');
    uui.back() = 'z';
    SignalingCallMessage m(4, "user_info");
    m.Json().add_string(m.Sig(), "uui", uui.c_str());
    std::optional<std::string> text = json_text_sized(m.Json(), 1024 * 1024);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"mt":"Signaling","call":4,"sig":{"type":"user_info","uui":")" + uui + "\"}}");
    // beyond the limit it is not written at all
    EXPECT_FALSE(json_text_sized(m.Json(), 200000));
}

TEST(CallMessage, NumbersBeyondTheScratchSpoilTheMessage) {
    SignalingCallMessage m(4, "channels");
    uint16_t list = m.Json().add_array(m.Sig(), "list");
    for (int i = 0; i < 2000 && !m.Spoiled(); ++i) m.AddInt(list, nullptr, 1000000000 + i);
    EXPECT_TRUE(m.Spoiled());
}

TEST(CallMessage, Parties) {
    SignalingParty p;
    p.Set("123", "alice");
    p.display = std::string("Alice");
    EXPECT_STREQ(p.Shown(), "Alice");
    p.Set("123", nullptr);
    EXPECT_EQ(p.sip, std::nullopt);
    p.display.reset();
    EXPECT_STREQ(p.Shown(), "123");
    EXPECT_TRUE(flags_contain("RP", 'P'));
    EXPECT_FALSE(flags_contain(nullptr, 'R'));
}

} // namespace
