#include "client/appsharing/screen_buffer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>

#include "client/appsharing/sharing_messages.h"
#include "tests/support/task_loop.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_instance_log.h"

namespace screen_sink_test {

using namespace appsharing;
namespace m = appsharing::msg;

struct Message {
    std::vector<uint8_t> bytes;
    uint32_t key;
    unsigned tick;
};

// The channel as the sink sees it: records what the sink sends.
class Channel : public UScreenSink {
public:
    void SctpSend(const uint8_t* data, size_t length, uint32_t key) override {
        sent.push_back({std::vector<uint8_t>(data, data + length), key, tick});
    }
    void ContainerSend(const uint8_t*, size_t) override {}
    void RequestRegion(uint32_t, int, int, int, int) override {}
    void RequestNewPicture(uint32_t) override {}
    std::vector<Message> Of(uint8_t type) const {
        std::vector<Message> out;
        for (const Message& s : sent)
            if (s.bytes[0] == type) out.push_back(s);
        return out;
    }
    std::vector<Message> sent;
    unsigned tick = 0;
};

// A record of a tile as the coding pass makes it: solid colour data give the viewer its pixels.
std::unique_ptr<ImageUpdate> Record(uint32_t column, uint32_t row, uint32_t version, uint32_t update, size_t bytes,
                                    uint8_t colour = 0, int x = 0, int y = 0, int w = 128, int h = 128) {
    auto r = std::make_unique<ImageUpdate>();
    r->column = column;
    r->row = row;
    r->version = version;
    r->update = update;
    r->x = x;
    r->y = y;
    r->width = w;
    r->height = h;
    r->coding = 2;
    r->data.assign(bytes, colour);
    return r;
}

class ScreenSinkTest : public ::testing::Test {
protected:
    void Make(unsigned bitrate = 500, const char* name = "Editor") {
        ScreenSinkSettings s;
        s.sessionId = 5;
        s.bitrate = bitrate;
        s.ackWaitMs = 200;
        s.name = name;
        s.description = "notes.txt";
        s.sender = "Ann";
        s.clock = [this] { return now; };
        sink = std::make_unique<ScreenSink>(loop.get(), &channel, &buffer, s, &log);
    }
    // The viewer's side of the handshake.
    void Created() {
        const uint8_t ack[] = {m::kCreateSessionAck, 5 + 128};
        sink->Recv(ack, sizeof ack);
    }
    // One pacing tick arriving `ms` after the last one, as the loop would run it.
    void Tick(unsigned ms = ScreenSink::kTick) {
        now += ms;
        channel.tick++;
        if (sink->PacingTimer()->IsRunning()) sink->TimerOnTimeout(sink->PacingTimer());
    }
    void Handshake() {
        now += ScreenSink::kHandshake;
        if (sink->HandshakeTimer()->IsRunning()) sink->TimerOnTimeout(sink->HandshakeTimer());
    }
    void Ack(const Message& msg) { sink->SctpRecvAck(msg.key); }

    TaskLoop loop;
    TestClock timers{loop.get(), 1000000, 1};
    TestInstanceLog log{"sink"};
    ScreenBuffer buffer{&log};
    Channel channel;
    int64_t now = 1000;
    std::unique_ptr<ScreenSink> sink;
};

TEST_F(ScreenSinkTest, AnnouncesRepeatsAndPacesWithinTheBudget) {
    Make();
    buffer.UpdateAppResolution(1920, 1080);
    for (uint32_t c = 0; c < 15; c++)
        for (uint32_t r = 0; r < 8; r++) buffer.AddImageUpdate(Record(c, r, 0, 0, 1500));
    buffer.RegisterScreenSink(sink.get());
    // the announcement carries the size and the three texts, again every 100 ms until acknowledged
    ASSERT_EQ(channel.sent.size(), 1u);
    const auto& create = channel.sent[0].bytes;
    EXPECT_EQ(std::vector<uint8_t>(create.begin(), create.begin() + 6),
              (std::vector<uint8_t>{0, 5, 1920 >> 8, 1920 & 0xff, 1080 >> 8, 1080 & 0xff}));
    EXPECT_EQ(std::string(create.begin() + 6, create.end()),
              R"({"name":"Editor","description":"notes.txt","sender":"Ann"})");
    Tick();
    EXPECT_EQ(channel.Of(m::kImageBlock).size(), 0u) << "tiles before the session was acknowledged";
    Handshake();
    Handshake();
    EXPECT_EQ(channel.Of(m::kCreateSession).size(), 3u);
    EXPECT_EQ(timers.Delays(sink->HandshakeTimer()), (std::vector<unsigned>{100, 100, 100}));
    Created();
    Handshake();
    EXPECT_EQ(channel.Of(m::kCreateSession).size(), 3u) << "repeated after its acknowledgement";

    // nothing acknowledged: every tile is repeated, the budget holds over every 40 ticks
    const unsigned ticks = 200;
    for (unsigned i = 0; i < ticks; i++) Tick();
    const auto blocks = channel.Of(m::kImageBlock);
    ASSERT_GT(blocks.size(), 120u);
    std::vector<size_t> perTick(ticks + 2, 0);
    for (const Message& b : blocks) perTick[b.tick] += b.bytes.size();
    const size_t message = 1500 + 11;
    for (unsigned start = 0; start + 40 <= ticks; start++) {
        size_t sum = 0;
        for (unsigned t = start; t < start + 40; t++) sum += perTick[t];
        EXPECT_LE(sum, 62500 + message) << "ticks " << start << "..";
    }
    size_t all = 0;
    for (size_t s : perTick) all += s;
    EXPECT_GE(all, 62500u * 4) << "the budget was not used";
    // every tile of the change once before any tile twice
    std::set<int> seen;
    for (size_t i = 0; i < 120; i++)
        EXPECT_TRUE(seen.insert(blocks[i].bytes[2] << 8 | blocks[i].bytes[3]).second) << "message " << i;
    // sequences run 0..1023 and wrap to 0
    std::vector<uint16_t> seqs;
    for (const Message& s : channel.sent)
        if (s.bytes[0] != m::kLowQualityImage) seqs.push_back(m::KeySequence(s.key));
    for (size_t i = 0; i < seqs.size(); i++) EXPECT_EQ(seqs[i], i % 1024);
}

TEST_F(ScreenSinkTest, ALateTickShortensTheNext) {
    Make();
    buffer.UpdateAppResolution(256, 256);
    buffer.RegisterScreenSink(sink.get());
    Created();
    timers.Clear();
    Tick(25);
    Tick(35); // 10 ms late
    Tick(15);
    Tick(60); // later than a whole tick: no negative period
    Tick(27); // 2 ms late
    EXPECT_EQ(timers.Delays(sink->PacingTimer()), (std::vector<unsigned>{25, 15, 25, 25, 23}));
}

// Tiles go out only in the pacing pass: one arriving just after a tick, as a relay's sharer's tiles
// reach its forwarding sinks, waits for the next tick even with the window empty, then goes with the
// others of that tick in round-robin order.
TEST_F(ScreenSinkTest, ATileArrivingBetweenTicksWaitsForTheNextTick) {
    Make(8000);
    buffer.UpdateAppResolution(512, 256);
    buffer.RegisterScreenSink(sink.get());
    Created();
    Tick();
    buffer.AddImageUpdate(Record(3, 0, 1, 0, 2000));
    buffer.AddImageUpdate(Record(1, 1, 1, 0, 2000));
    buffer.AddImageUpdate(Record(0, 0, 1, 0, 2000));
    EXPECT_TRUE(channel.Of(m::kImageBlock).empty()) << "sent on arrival";
    Tick();
    const auto blocks = channel.Of(m::kImageBlock);
    ASSERT_EQ(blocks.size(), 3u);
    std::vector<std::pair<int, int>> order;
    for (const Message& b : blocks) {
        EXPECT_EQ(b.tick, 2u);
        order.emplace_back(b.bytes[2], b.bytes[3]);
    }
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{0, 0}, {3, 0}, {1, 1}}));
}

TEST_F(ScreenSinkTest, NoTileBeforeTheNewSizeIsAcknowledged) {
    Make();
    buffer.UpdateAppResolution(256, 256);
    buffer.RegisterScreenSink(sink.get());
    Created();
    buffer.UpdateAppResolution(384, 256);
    buffer.AddImageUpdate(Record(0, 0, 1, 0, 40));
    ASSERT_EQ(channel.Of(m::kUpdateSession).size(), 1u);
    EXPECT_EQ(channel.Of(m::kUpdateSession)[0].bytes, (std::vector<uint8_t>{4, 5, 384 >> 8, 384 & 0xff, 1, 0}));
    const uint8_t wrong[] = {m::kUpdateSessionAck, 133, 1, 0, 1, 0};
    sink->Recv(wrong, sizeof wrong);
    for (int i = 0; i < 10; i++) Tick();
    Handshake();
    EXPECT_EQ(channel.Of(m::kImageBlock).size(), 0u);
    EXPECT_EQ(channel.Of(m::kUpdateSession).size(), 2u) << "repeated until the right acknowledgement";
    const uint8_t shortAck[] = {m::kUpdateSessionAck, 133, 384 >> 8};
    sink->Recv(shortAck, sizeof shortAck);
    const uint8_t right[] = {m::kUpdateSessionAck, 133, 384 >> 8, 384 & 0xff, 1, 0};
    sink->Recv(right, sizeof right);
    Tick();
    EXPECT_EQ(channel.Of(m::kImageBlock).size(), 1u);
}

TEST_F(ScreenSinkTest, TwentyOneUnansweredDiscardsGiveTheLowQualityPicture) {
    Make();
    buffer.UpdateAppResolution(256, 256);
    buffer.AddImageUpdate(Record(1, 1, 0, 0, 30));
    buffer.RegisterScreenSink(sink.get());
    Created();
    auto lq = std::make_unique<LowQualityImage>();
    lq->format = 1;
    lq->data = {9, 8, 7};
    buffer.SetLowQualityImage(std::move(lq));
    EXPECT_EQ(channel.Of(m::kDiscardBlocks).size(), 1u);
    for (int i = 0; i < 20; i++) Handshake();
    EXPECT_EQ(channel.Of(m::kDiscardBlocks).size(), 21u);
    EXPECT_TRUE(channel.Of(m::kLowQualityImage).empty());
    Handshake();
    ASSERT_EQ(channel.Of(m::kLowQualityImage).size(), 1u);
    EXPECT_EQ(channel.Of(m::kLowQualityImage)[0].bytes, (std::vector<uint8_t>{12, 5, 1, 9, 8, 7}));
    EXPECT_EQ(channel.Of(m::kLowQualityImage)[0].key, m::Key(12, 5, 0));
    Handshake();
    EXPECT_EQ(channel.Of(m::kDiscardBlocks).size(), 21u);
    Tick();
    EXPECT_TRUE(channel.Of(m::kImageBlock).empty()) << "pending tiles survive the low-quality picture";
}

TEST_F(ScreenSinkTest, DeliveryConfirmationsMoveEachTileOn) {
    Make();
    buffer.UpdateAppResolution(256, 256);
    buffer.AddImageUpdate(Record(1, 0, 0, 0, 20));
    buffer.AddImageUpdate(Record(1, 0, 0, 1, 10, 0, 3, 4, 5, 6));
    buffer.RegisterScreenSink(sink.get());
    Created();
    Tick();
    ASSERT_EQ(channel.Of(m::kImageBlock).size(), 1u);
    const Message first = channel.Of(m::kImageBlock)[0];
    for (int i = 0; i < 7; i++) Tick();
    ASSERT_EQ(channel.Of(m::kImageBlock).size(), 1u) << "repeated within the acknowledgement wait";
    Tick();
    ASSERT_EQ(channel.Of(m::kImageBlock).size(), 2u) << "not repeated after the acknowledgement wait";
    Ack(first); // a late confirmation of the earlier transmission
    sink->SctpRecvAck(m::Key(m::kImageBlock, 5, 1025));
    sink->SctpRecvAck(m::Key(m::kDeleteSession, 5, m::KeySequence(channel.Of(m::kImageBlock)[1].key)));
    for (int i = 0; i < 8; i++) Tick();
    auto blocks = channel.Of(m::kImageBlock);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[2].bytes[5], 0) << "the version is still the tile's first";
    Ack(blocks[2]);
    Tick();
    blocks = channel.Of(m::kImageBlock);
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(blocks[3].bytes.begin(), blocks[3].bytes.begin() + 11),
              (std::vector<uint8_t>{6, 5, 1, 0, 0, 1, 3, 4, 5, 6, 2}));
    Ack(blocks[3]);
    Tick();
    EXPECT_EQ(channel.Of(m::kImageBlock).size(), 4u);
}

TEST_F(ScreenSinkTest, ALateSinkGetsTheVersionAndItsUpdates) {
    Make();
    buffer.UpdateAppResolution(256, 256);
    buffer.AddImageUpdate(Record(0, 1, 2, 0, 10));
    buffer.AddImageUpdate(Record(0, 1, 3, 0, 10));
    buffer.AddImageUpdate(Record(0, 1, 3, 1, 10));
    buffer.AddImageUpdate(Record(0, 1, 3, 2, 10));
    buffer.RegisterScreenSink(sink.get());
    Created();
    std::vector<std::pair<int, int>> got;
    for (int i = 0; i < 6; i++) {
        Tick();
        auto b = channel.Of(m::kImageBlock);
        if (b.empty()) continue;
        got.emplace_back(b.back().bytes[4], b.back().bytes[5]);
        Ack(b.back());
        channel.sent.clear();
    }
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{3, 0}, {3, 1}, {3, 2}}));
}

// What a sink is told, as calls (version, update): 0 for a version, else the update number.
class Told : public IScreenSink {
public:
    void ImageVersionAdded(uint32_t, uint32_t, uint8_t version) override { calls.emplace_back(version, 0); }
    void LowQualityImageAdded() override {}
    void ImageUpdateAdded(uint32_t, uint32_t, uint8_t update) override { calls.emplace_back(-1, update); }
    void UpdateAppResolution(int, int) override {}
    void Recv(const uint8_t*, size_t) override {}
    void SctpRecvAck(uint32_t) override {}
    void Stop() override {}
    std::vector<std::pair<int, int>> calls;
};

// What the screen buffer keeps and tells its sinks, as a table of records added in order.
TEST_F(ScreenSinkTest, BufferKeepsNewerVersionsAndDropsRepeats) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> added; // version, update
        std::vector<std::pair<int, int>> early;           // told while adding
        std::vector<std::pair<int, int>> late;            // told on registering afterwards
    };
    const Case cases[] = {
        {"updates in order", {{0, 0}, {0, 1}, {0, 2}}, {{0, 0}, {-1, 1}, {-1, 2}}, {{0, 0}, {-1, 1}, {-1, 2}}},
        {"a repeat is dropped", {{0, 0}, {0, 1}, {0, 1}}, {{0, 0}, {-1, 1}}, {{0, 0}, {-1, 1}}},
        {"an older update is dropped", {{0, 0}, {0, 2}, {0, 1}}, {{0, 0}, {-1, 2}}, {{0, 0}, {-1, 1}, {-1, 2}}},
        {"a new version replaces", {{4, 0}, {4, 1}, {5, 0}}, {{4, 0}, {-1, 1}, {5, 0}}, {{5, 0}}},
        {"the version after 255 is newer", {{255, 0}, {255, 1}, {0, 0}}, {{255, 0}, {-1, 1}, {0, 0}}, {{0, 0}}},
        {"a repeated version is dropped", {{7, 0}, {7, 0}}, {{7, 0}}, {{7, 0}}},
    };
    for (const Case& c : cases) {
        ScreenBuffer b(&log);
        b.UpdateAppResolution(256, 256);
        Told early, late;
        b.RegisterScreenSink(&early);
        for (auto [v, u] : c.added) b.AddImageUpdate(Record(0, 0, v, u, 4, uint8_t(v + u)));
        b.RegisterScreenSink(&late);
        EXPECT_EQ(early.calls, c.early) << c.what;
        EXPECT_EQ(late.calls, c.late) << c.what;
        const ImageUpdate* version = b.GetVersion(0, 0);
        ASSERT_NE(version, nullptr) << c.what;
        EXPECT_EQ(version->version, uint32_t(c.late[0].first)) << c.what;
        b.UnregisterScreenSink(&early);
        b.UnregisterScreenSink(&late);
    }
    // outside the 30 x 17 grid nothing is kept
    Told sinkOut;
    buffer.RegisterScreenSink(&sinkOut);
    buffer.AddImageUpdate(Record(30, 0, 0, 0, 4));
    buffer.AddImageUpdate(Record(0, 17, 0, 0, 4));
    EXPECT_TRUE(sinkOut.calls.empty());
    buffer.UnregisterScreenSink(&sinkOut);
}

// The wrap mend seen by a sink: after 255 a version 0 replaces it, so a sink registered later is
// given version 0 and never the stale 255.
TEST_F(ScreenSinkTest, WrappedVersionReachesALateSink) {
    Make();
    buffer.UpdateAppResolution(256, 256);
    buffer.AddImageUpdate(Record(0, 0, 255, 0, 4, 1));
    buffer.AddImageUpdate(Record(0, 0, 0, 0, 4, 2));
    buffer.RegisterScreenSink(sink.get());
    Created();
    Tick();
    Tick();
    auto blocks = channel.Of(m::kImageBlock);
    ASSERT_FALSE(blocks.empty());
    for (const Message& b : blocks) {
        EXPECT_EQ(b.bytes[4], 0);
        EXPECT_EQ(b.bytes[11], 2) << "the stale record's data";
    }
}

// A viewer that pastes every IMAGE_BLOCK into its canvas and confirms deliveries late and with
// losses: once the sink goes quiet the canvas equals the buffer's picture.
TEST_F(ScreenSinkTest, ViewerWithLossEndsWithThePicture) {
    Make(500);
    const uint32_t columns = 6, rows = 4;
    buffer.UpdateAppResolution(int(columns) * 128, int(rows) * 128);
    std::mt19937 random(7);
    std::map<int, uint8_t> expected; // tile -> colour of its latest record
    for (uint32_t c = 0; c < columns; c++)
        for (uint32_t r = 0; r < rows; r++) {
            const uint8_t colour = uint8_t(random() | 1);
            buffer.AddImageUpdate(Record(c, r, 0, 0, 900, colour));
            expected[int(c << 8 | r)] = colour;
        }
    buffer.RegisterScreenSink(sink.get());
    Created();
    std::map<int, std::pair<int, uint8_t>> canvas; // tile -> (version, colour)
    std::vector<std::pair<unsigned, uint32_t>> confirmations;
    unsigned lost = 0;
    for (unsigned t = 0; t < 400; t++) {
        if (t == 30) {
            // an edit while tiles are still in flight: a new version of two tiles, an update of one
            buffer.AddImageUpdate(Record(2, 1, 1, 0, 600, 77));
            buffer.AddImageUpdate(Record(3, 3, 1, 0, 600, 78));
            buffer.AddImageUpdate(Record(3, 3, 1, 1, 100, 79));
            expected[2 << 8 | 1] = 77;
            expected[3 << 8 | 3] = 79;
        }
        channel.sent.clear();
        Tick();
        for (const Message& msg : channel.Of(m::kImageBlock)) {
            if (random() % 10 == 0) {
                lost++;
                continue; // lost on the way: never delivered, never confirmed
            }
            const int tile = msg.bytes[2] << 8 | msg.bytes[3];
            const int version = msg.bytes[4];
            auto& cell = canvas[tile];
            if (version >= cell.first) cell = {version, msg.bytes[11]};
            confirmations.emplace_back(t + 1 + random() % 6, msg.key);
        }
        std::vector<std::pair<unsigned, uint32_t>> later;
        for (auto& [when, key] : confirmations)
            if (when <= t)
                sink->SctpRecvAck(key);
            else
                later.emplace_back(when, key);
        confirmations.swap(later);
    }
    EXPECT_GT(lost, 0u);
    channel.sent.clear();
    for (int i = 0; i < 10; i++) Tick();
    for (const Message& msg : channel.Of(m::kImageBlock))
        ADD_FAILURE() << "still sending tile " << int(msg.bytes[2]) << "," << int(msg.bytes[3]) << " v"
                      << int(msg.bytes[4]) << " u" << int(msg.bytes[5]);
    for (const auto& [tile, colour] : expected) EXPECT_EQ(canvas[tile].second, colour) << "tile " << tile;
}

} // namespace screen_sink_test
