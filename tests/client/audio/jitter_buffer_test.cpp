// The jitter buffer: where payloads land against the play position, how each coder's payload is
// cut into slots and delivered, the slow adaptation of its delay, and a replayed arrival trace.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/audio/jitter_buffer.h"
#include "client/core/debug.h"
#include "tests/support/arrival_trace.h"
#include "tests/support/trace_keeper.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t G711U = 2, G723 = 3, G729 = 5, OPUS = 26, UNFRAMED = 13;

class Recorder : public UJitterBuffer {
public:
    void JitterBufferDeliver(const uint8_t* payload, size_t length) override {
        if (payload)
            deliveries.emplace_back(Bytes(payload, payload + length));
        else
            deliveries.emplace_back(std::nullopt);
        EXPECT_TRUE(payload || !length);
    }
    std::vector<std::optional<Bytes>> deliveries;
};

// A payload whose bytes all carry its mark.
Bytes Marked(uint8_t mark, size_t length) {
    return Bytes(length, mark);
}

class JitterBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        Debug::GetInstance();
        TraceKeeper::Start();
    }
    void TearDown() override { TraceKeeper::Stop(); }

    // Init as the channel does (120 ms target, 260 ms most) and the first Get that ends the resync.
    uint32_t Start(uint32_t coder, uint32_t minMs = 0, uint32_t targetMs = 120) {
        uint32_t slot = jb.Init(coder, 20, 160, minMs, targetMs, 260);
        jb.Get(false);
        user.deliveries.clear();
        return slot;
    }
    // Gets n slots (the user keeps what they delivered); the marks (first byte) of the deliveries,
    // -1 for nothing.
    std::vector<int> Play(int n) {
        user.deliveries.clear();
        for (int i = 0; i < n; i++) jb.Get(false);
        EXPECT_EQ(user.deliveries.size(), size_t(n)) << "one delivery per Get";
        std::vector<int> marks;
        for (const auto& d : user.deliveries) marks.push_back(d ? (*d)[0] : -1);
        return marks;
    }

    Recorder user;
    jitter_buffer jb{&user};
};

// Where in the play order slot index n of the expected marks holds mark; -1 when it never plays.
int PlayedAt(const std::vector<int>& marks, int mark) {
    for (size_t i = 0; i < marks.size(); i++)
        if (marks[i] == mark) return static_cast<int>(i);
    return -1;
}

TEST_F(JitterBufferTest, PayloadsLandAgainstThePlayPosition) {
    struct Case {
        const char* name;
        uint32_t coder;
        int32_t offset; // of the second payload's timestamp from the play position, in RTP units
        int playedAt;   // Get (0 up) that delivers it; -1 never
    };
    // G.711 slots of 160 samples, target 6 slots; Opus slots of 20 samples at 48 kHz (x6), target 48.
    // The first payload anchors 6 (Opus 48) slots ahead; after 3 Gets the second one is put.
    const std::vector<Case> cases = {
        {"on the play position", G711U, 0, 0},
        {"5 slots ahead", G711U, 5 * 160, 5},
        {"1 sample late is dropped", G711U, -1, -1},
        {"3200 samples late is dropped", G711U, -3200, -1},
        {"3201 samples late re-anchors after the target", G711U, -3201, 6},
        {"last slot of the window", G711U, 3200 - 160, 19},
        {"1 beyond the window re-anchors", G711U, 3200 - 160 + 1, 6},
        {"Opus 1 sample (6 units) late is dropped", OPUS, -6, -1},
        {"Opus 5 units late is still slot 0", OPUS, -5, 0},
        {"Opus 10 slots ahead", OPUS, 6 * 200, 10},
        {"Opus 3201 samples late re-anchors", OPUS, -6 * 3201, 48},
        {"Opus beyond the window re-anchors", OPUS, 6 * (3200 - 20 + 1), 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jitter_buffer buffer(&user);
        uint32_t slot = buffer.Init(c.coder, 20, 160, 0, 120, 260);
        uint32_t units = c.coder == OPUS ? 6 : 1, size = c.coder == OPUS ? 40 : 160;
        buffer.Get(false);
        const uint32_t first = 100000;
        buffer.Put(Marked(1, size).data(), size, first);
        for (int i = 0; i < 3; i++) buffer.Get(false);
        uint32_t play = first - (buffer.TargetSlots() - 3) * slot * units;
        buffer.Put(Marked(2, size).data(), size, play + static_cast<uint32_t>(c.offset));
        user.deliveries.clear();
        std::vector<int> marks;
        for (int i = 0; i < 160; i++) {
            user.deliveries.clear();
            buffer.Get(false);
            ASSERT_EQ(user.deliveries.size(), 1u);
            marks.push_back(user.deliveries[0] ? (*user.deliveries[0])[0] : -1);
        }
        EXPECT_EQ(PlayedAt(marks, 2), c.playedAt);
        EXPECT_EQ(PlayedAt(marks, 1), static_cast<int>(buffer.TargetSlots()) - 3) << "the first stays where it was";
    }
}

TEST_F(JitterBufferTest, G711PiecesAcrossSlotsJoin) {
    uint32_t slot = Start(G711U);
    ASSERT_EQ(slot, 160u);
    const uint32_t base = 5000;
    // the first lands 6 slots ahead; the next two straddle slots 7 and 8 half way
    Bytes a = Marked(1, 160), b = Marked(2, 160), c = Marked(3, 160);
    jb.Put(a.data(), a.size(), base);
    jb.Put(b.data(), b.size(), base + 240);
    EXPECT_EQ(jb.Buffered(), 3 * 160u) << "the slot of the first and two partial ones";
    jb.Put(c.data(), c.size(), base + 400);
    std::vector<Bytes> got;
    for (int i = 0; i < 10; i++) {
        user.deliveries.clear();
        bool complete = jb.Get(false);
        ASSERT_EQ(user.deliveries.size(), 1u);
        EXPECT_EQ(complete, user.deliveries[0].has_value());
        if (user.deliveries[0]) got.push_back(*user.deliveries[0]);
    }
    Bytes joined(80, 2);
    joined.insert(joined.end(), 80, 3);
    // slot 7: b's first 80 are at 80..159, still partial; slot 8: b's last 80, c's first 80
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], a);
    EXPECT_EQ(got[1], joined);
}

TEST_F(JitterBufferTest, CoderPayloadsCutIntoSlots) {
    struct Case {
        const char* name;
        uint32_t coder;
        Bytes payload;
        std::vector<Bytes> slots; // what the slots from the anchor on deliver
    };
    Bytes g723;
    g723.insert(g723.end(), 24, 0x00);              // low bits 00: 24 bytes
    g723.insert(g723.end(), 20, 0x01);              // bit 0: 20 bytes
    g723.insert(g723.end(), 4, 0x02);               // bit 1: 4 bytes
    Bytes g723Cut(g723.begin(), g723.begin() + 30); // the second frame is cut short
    Bytes opus(160);
    for (size_t i = 0; i < opus.size(); i++) opus[i] = static_cast<uint8_t>(i);
    const std::vector<Case> cases = {
        {"G.729 two frames and a SID frame", G729, Marked(9, 22), {Marked(9, 10), Marked(9, 10), Marked(9, 2)}},
        {"G.723 frames of 24, 20 and 4 bytes", G723, g723, {Bytes(24, 0), Bytes(20, 1), Bytes(4, 2)}},
        {"G.723 frame cut short", G723, g723Cut, {Bytes(24, 0), {}}},
        {"Opus 160 bytes: whole in the first of 4 slots", OPUS, opus, {opus, {}, {}, {}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jitter_buffer buffer(&user);
        buffer.Init(c.coder, 20, 160, 0, 120, 260);
        buffer.Get(false);
        buffer.Put(c.payload.data(), c.payload.size(), 777);
        for (uint32_t i = 0; i < buffer.TargetSlots(); i++) buffer.Get(false);
        user.deliveries.clear();
        for (size_t i = 0; i < c.slots.size(); i++) buffer.Get(false);
        ASSERT_EQ(user.deliveries.size(), c.slots.size());
        for (size_t i = 0; i < c.slots.size(); i++) {
            if (c.slots[i].empty())
                EXPECT_FALSE(user.deliveries[i]) << "slot " << i;
            else
                EXPECT_EQ(user.deliveries[i], c.slots[i]) << "slot " << i;
        }
    }
}

TEST_F(JitterBufferTest, OpusContinuationSlotsCountAsPlayedAndDuplicatesChangeNothing) {
    Start(OPUS);
    Bytes a(160, 1), b(100, 2);
    jb.Put(a.data(), a.size(), 48000);
    uint32_t level = jb.Buffered();
    EXPECT_EQ(level, (48 + 4) * 20u) << "48 reserved slots before it and its 4";
    jb.Put(a.data(), a.size(), 48000);
    EXPECT_TRUE(TraceKeeper::Has("JB: Too large late Opus frame 160"));
    // a frame that starts in the second slot of the first continues it
    jb.Put(b.data(), b.size(), 48000 + 6 * 20);
    EXPECT_TRUE(TraceKeeper::Has("JB: Too large Opus frame 100"));
    EXPECT_EQ(jb.Buffered(), level);
    for (int i = 0; i < 48; i++) EXPECT_FALSE(jb.Get(false));
    user.deliveries.clear();
    for (int i = 0; i < 4; i++) EXPECT_TRUE(jb.Get(false)) << "slot " << i << " held the frame";
    ASSERT_EQ(user.deliveries.size(), 4u);
    EXPECT_EQ(user.deliveries[0], a);
    for (int i = 1; i < 4; i++) EXPECT_FALSE(user.deliveries[i]);
}

TEST_F(JitterBufferTest, OpusFrameLargerThanTheJoiningAreaIsDroppedAndTraced) {
    Start(OPUS);
    Bytes big(2100, 7), next(60, 8);
    // A frame of 44 pieces would be joined past the 2048-byte area: it never plays.
    jb.Put(big.data(), big.size(), 96000);
    EXPECT_TRUE(TraceKeeper::Has("JB: Opus frame of 2100 bytes over 2048, dropped"));
    jb.Put(next.data(), next.size(), 96000);
    std::vector<int> marks = Play(120);
    EXPECT_EQ(PlayedAt(marks, 7), -1);
    EXPECT_EQ(PlayedAt(marks, 8), 48) << "the next frame anchors and plays as usual";
    Bytes largest(2048, 9);
    jb.Put(largest.data(), largest.size(), 500000);
    marks = Play(120);
    ASSERT_EQ(PlayedAt(marks, 9), 48) << "a frame of 2048 bytes still plays";
    EXPECT_EQ(user.deliveries[48], largest);
}

TEST_F(JitterBufferTest, CodersWithoutFramingTakeNothing) {
    for (uint32_t coder : {0u, 13u, 17u, 21u, 23u, 28u}) {
        SCOPED_TRACE(coder);
        jitter_buffer buffer(&user);
        // a framed coder first, so nothing of its slot size may linger
        ASSERT_EQ(buffer.Init(G711U, 20, 160, 0, 120, 260), 160u);
        buffer.Get(false);
        EXPECT_EQ(buffer.Init(coder, 20, 160, 0, 120, 260), 0u);
        user.deliveries.clear();
        for (int i = 0; i < 3; i++) {
            Bytes p(160, 5);
            buffer.Put(p.data(), p.size(), 1000 + 160 * i);
            EXPECT_FALSE(buffer.Get(false));
        }
        EXPECT_EQ(buffer.Buffered(), 0u);
        EXPECT_EQ(user.deliveries, std::vector<std::optional<Bytes>>(3)) << "each Get still tells the user";
    }
}

// Runs a steady stream: lead packets at once, then one packet after every getsPerPacket Gets.
// Returns the packet number delivered per Get (-1 nothing).
struct Stream {
    uint32_t coder;
    uint32_t minMs, targetMs;
    uint32_t lead;      // packets put at once at the start
    uint32_t gets;      // Gets in all
    uint32_t packetLen; // bytes per packet
    uint32_t packetUnits, getsPerPacket;
};

std::vector<int> RunStream(const Stream& s, Recorder& user) {
    jitter_buffer jb(&user);
    jb.Init(s.coder, 20, 160, s.minMs, s.targetMs, 260);
    jb.Get(false);
    uint32_t next = 0;
    auto put = [&] {
        Bytes p(s.packetLen, static_cast<uint8_t>(next));
        jb.Put(p.data(), p.size(), 1000 + next * s.packetUnits);
        next++;
    };
    for (uint32_t i = 0; i < s.lead; i++) put();
    std::vector<int> numbers;
    for (uint32_t g = 0; g < s.gets; g++) {
        user.deliveries.clear();
        jb.Get(false);
        numbers.push_back(user.deliveries[0] ? (*user.deliveries[0])[0] : -1);
        if ((g + 1) % s.getsPerPacket == 0) put();
    }
    return numbers;
}

TEST_F(JitterBufferTest, DelayAdaptsOncePerObservationPeriod) {
    struct Case {
        const char* name;
        Stream stream;
        int changeAt;   // the first Get after the period's end, -1 none
        int numberStep; // the packet number's step there: 2 skipped one, 0 nothing inserted
    };
    // G.711: period 200 Gets, the first ends targetSlots + period = 206 synced Gets after the resync.
    // Opus: 1600 Gets (8 per 20 ms packet); the first ends 48 + 1600 after it. With no lead the first
    // Get comes before the first payload anchors, and the inserted slot of nothing holds the play
    // position: 1 + 201 Gets for a target of 1 slot.
    const std::vector<Case> cases = {
        {"level above 260 ms, never near empty: one slot skipped", {G711U, 0, 120, 14, 300, 160, 160, 1}, 206, 2},
        {"level under the least: one slot of nothing", {G711U, 40, 20, 0, 300, 160, 160, 1}, 202, 0},
        {"level between: nothing changes", {G711U, 0, 120, 0, 700, 160, 160, 1}, -1, 1},
        {"Opus too deep: one 20 ms packet skipped", {OPUS, 0, 120, 14, 1800, 40, 960, 8}, 1648, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> n = RunStream(c.stream, user);
        // the packets that played, in order, with the position of each
        std::vector<std::pair<int, int>> played;
        for (size_t i = 0; i < n.size(); i++)
            if (n[i] >= 0) played.emplace_back(static_cast<int>(i), n[i]);
        ASSERT_GT(played.size(), 10u);
        int jumps = 0, gapsAfterStart = 0;
        for (size_t k = 1; k < played.size(); k++) {
            int step = static_cast<uint8_t>(played[k].second - played[k - 1].second);
            int distance = played[k].first - played[k - 1].first;
            bool atChange = played[k - 1].first < c.changeAt && c.changeAt <= played[k].first;
            if (step != 1) {
                jumps++;
                EXPECT_EQ(step, 2) << "at Get " << played[k].first;
                EXPECT_TRUE(atChange) << "skipped at Get " << played[k].first;
            }
            if (distance != static_cast<int>(c.stream.getsPerPacket)) {
                gapsAfterStart++;
                EXPECT_TRUE(atChange) << "nothing inserted at Get " << played[k].first;
            }
        }
        EXPECT_EQ(jumps, c.numberStep == 2 ? 1 : 0);
        EXPECT_EQ(gapsAfterStart, c.numberStep == 0 ? 1 : 0);
    }
}

TEST_F(JitterBufferTest, ResetCorrectsTheDelayAtOnce) {
    struct Case {
        bool reset;
        uint32_t targetMs;
        int firstAt, lastAt; // Gets that deliver the first and the last of 8 packets; -1 never
    };
    // 8 packets anchored 6 slots ahead; the correction is the new target less the 8 held slots,
    // skipped at once or inserted as slots of nothing
    const std::vector<Case> cases = {
        {false, 120, 6, 13}, {true, 120, 4, 11}, {true, 40, 0, 7},
        {true, 160, 6, 13},  {true, 200, 8, 15}, {true, 0, -1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.reset) + " " + std::to_string(c.targetMs));
        jitter_buffer buffer(&user);
        buffer.Init(G711U, 20, 160, 0, 120, 260);
        buffer.Get(false);
        for (uint32_t i = 0; i < 8; i++) {
            Bytes p(160, static_cast<uint8_t>(i + 1));
            buffer.Put(p.data(), p.size(), 1000 + 160 * i);
        }
        if (c.reset) buffer.Reset(c.targetMs);
        user.deliveries.clear();
        for (int i = 0; i < 20; i++) buffer.Get(false);
        std::vector<int> marks;
        for (const auto& d : user.deliveries) marks.push_back(d ? (*d)[0] : -1);
        EXPECT_EQ(PlayedAt(marks, 1), c.firstAt);
        EXPECT_EQ(PlayedAt(marks, 8), c.lastAt);
    }
}

TEST_F(JitterBufferTest, ReplayedArrivalTracePlaysInOrderAndHoldsItsLevel) {
    struct Case {
        const char* name;
        uint32_t coder, packetLen, packetUnits, slotsPerPacket;
    };
    const std::vector<Case> cases = {
        {"G.711 20 ms", G711U, 160, 160, 1},
        {"Opus 20 ms", OPUS, 60, 960, 8},
    };
    const std::vector<TraceArrival> trace = make_arrival_trace(3000); // a minute
    size_t early = 0;
    for (size_t i = 1; i < trace.size(); i++) early += trace[i].number < trace[i - 1].number;
    ASSERT_GE(early, trace.size() / 100) << "the trace reorders";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jitter_buffer buffer(&user);
        uint32_t slot = buffer.Init(c.coder, 20, 160, 0, 120, 260);
        buffer.Get(false);
        const uint32_t slotUs = slot * 125; // 8 kHz samples to microseconds
        size_t arrived = 0;
        int last = -1, played = 0;
        uint32_t highest = 0, gets = 0;
        uint32_t periodGets = c.coder == OPUS ? 1600 + 48 : 200 + 6;
        for (uint32_t us = 0; us < 3000 * 20000 + 200000; us += slotUs) {
            while (arrived < trace.size() && trace[arrived].arrivalMs * 1000 <= us) {
                const TraceArrival& a = trace[arrived++];
                Bytes p(c.packetLen, 0);
                p[0] = static_cast<uint8_t>(a.number >> 8);
                p[1] = static_cast<uint8_t>(a.number);
                buffer.Put(p.data(), p.size(), 4242 + a.number * c.packetUnits);
            }
            user.deliveries.clear();
            buffer.Get(false);
            gets++;
            if (user.deliveries[0]) {
                int number = ((*user.deliveries[0])[0] << 8) | (*user.deliveries[0])[1];
                EXPECT_GT(number, last) << "out of order";
                last = number;
                played++;
            }
            if (gets > periodGets) highest = std::max(highest, buffer.Buffered());
        }
        EXPECT_LT(highest, 8 * 260u) << "level after the first period";
        EXPECT_GE(played, static_cast<int>(trace.size()) * 97 / 100) << "few late besides the lost ones";
        std::printf("%s: %d of %zu arrived packets played, highest level %u ms\n", c.name, played, trace.size(),
                    highest / 8);
    }
}

} // namespace
