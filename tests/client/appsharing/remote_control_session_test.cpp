/*
 * Drives a RemoteControlSession by hand, with one fake, Peer, standing in for both the sink it
 * sends to and the feed it takes image blocks from. The tests fire the session's timers directly
 * and pass reply bytes to Recv, so the results are there when the call returns and no real time
 * passes. A pacing tick makes the session fetch blocks from Peer, which queues them and has the
 * same session encode them into packs. Make() must come first, and Created() before pacing, so
 * that the session has a size and an acknowledgement.
 */
#include "client/appsharing/remote_control_session.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "client/appsharing/sharing_messages.h"
#include "tests/support/task_loop.h"
#include "tests/support/test_instance_log.h"

namespace remote_control_session_test {

using namespace appsharing;
namespace m = appsharing::msg;

struct Region {
    uint32_t appId;
    int x, y, w, h;
    bool operator==(const Region&) const = default;
};

// The channel and the manager as the session sees them: an endless source of blocks of a chosen
// size, packed and sent as the channel does.
class Peer : public UScreenSink, public UImageBlockFeed {
public:
    void SctpSend(const uint8_t* data, size_t length, uint32_t key) override {
        sent.emplace_back(std::vector<uint8_t>(data, data + length), key);
    }
    void ContainerSend(const uint8_t*, size_t) override {}
    // Calls back into the session while it is still handling the lost-sequence message. The loss
    // cases of the rate test pass through here, so a Peer that only recorded the region would
    // leave out CountLoss.
    void RequestRegion(uint32_t appId, int x, int y, int w, int h) override {
        regions.push_back({appId, x, y, w, h});
        if (session) session->CountLoss();
    }
    void RequestNewPicture(uint32_t appId) override { newPictures.push_back(appId); }
    // With blockSize at its default of 0 there is nothing to fetch, so pacing ticks then only
    // advance the session's time. Otherwise each call queues one more block and adds it to
    // slotBytes, which the pacing test resets before each tick.
    size_t FetchImageBlock(uint32_t appId) override {
        if (!blockSize) return 0;
        auto b = std::make_shared<RcpBlock>();
        b->appId = appId;
        b->x = int(fetched % 100);
        b->data.assign(blockSize, 1);
        queue.push_back(b);
        fetched++;
        slotBytes += blockSize;
        return blockSize;
    }
    // Takes packs until none is left for this application, so no block waits for the next tick.
    // Blocks of other applications stay in the queue.
    void SendImageBlocks(uint32_t appId) override {
        for (auto pack = TakePack(queue, appId); !pack.empty(); pack = TakePack(queue, appId))
            packs.push_back(session->EncodePack(pack));
    }
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> sent;
    std::vector<Region> regions;
    std::vector<uint32_t> newPictures;
    std::deque<std::shared_ptr<const RcpBlock>> queue;
    std::vector<std::vector<uint8_t>> packs;
    RemoteControlSession* session = nullptr;
    size_t blockSize = 0, fetched = 0, slotBytes = 0;
};

class RemoteControlSessionTest : public ::testing::Test {
protected:
    void Make(unsigned bitrate = 500) {
        options.bitrate = bitrate;
        session = std::make_unique<RemoteControlSession>(loop.get(), 3, 42, "Editor", "notes", "Ann", &log, &peer,
                                                         &peer, &options);
        // On a repeated Make() the assignment above destroys the old session, so Peer has to be
        // pointed at the new one before any callback.
        peer.session = session.get();
    }
    // A stopped timer does nothing here, which lets a test fire it after the acknowledgement and
    // check that nothing more is sent.
    void Fire(ITimer* t) {
        if (t->IsRunning()) session->TimerOnTimeout(t);
    }
    // The size comes first because the session announces itself only once it knows one. The
    // acknowledgement carries the session id 3 plus 128, as the other replies do.
    void Created() {
        session->UpdateResolution(800, 600);
        const uint8_t ack[] = {m::kCreateSessionAck, 3 + 128};
        session->Recv(ack, sizeof ack);
    }
    void Info(uint8_t subtype, std::vector<uint8_t> data) {
        auto bytes = m::MakeInfo(3 + 128, 1, subtype, data.data(), data.size());
        session->Recv(bytes.data(), bytes.size());
    }

    TaskLoop loop;
    TestInstanceLog log{"rcs"};
    SharingOptions options;
    Peer peer;
    // Declared last, so it is destroyed first, while the loop, log, options and peer whose
    // pointers it was given still exist.
    std::unique_ptr<RemoteControlSession> session;
};

TEST_F(RemoteControlSessionTest, AnnouncesUntilAcknowledgedAndKeepsTheSize) {
    Make();
    Fire(session->AnnouncementTimer());
    Fire(session->AnnouncementTimer());
    EXPECT_EQ(peer.newPictures, (std::vector<uint32_t>{42, 42})) << "a picture is asked for while the size is unknown";
    EXPECT_TRUE(peer.sent.empty());
    session->UpdateResolution(800, 600);
    ASSERT_EQ(peer.sent.size(), 1u);
    const auto a = peer.sent[0].first;
    // Sizes are big-endian pairs after the type and the session id: 3, 32 is 3 * 256 + 32 = 800
    // and 2, 88 is 600.
    EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + 8), (std::vector<uint8_t>{66, 3, 3, 32, 2, 88, 0, 0}));
    EXPECT_EQ(std::string(a.begin() + 8, a.end()), R"({"name":"Editor","description":"notes","sender":"Ann"})");
    Fire(session->AnnouncementTimer());
    Fire(session->AnnouncementTimer());
    ASSERT_EQ(peer.sent.size(), 3u);
    EXPECT_EQ(peer.sent[2].first, a);
    // keys count the messages
    EXPECT_EQ(peer.sent[1].second, m::Key(66, 3, 1));
    EXPECT_EQ(peer.sent[2].second, m::Key(66, 3, 2));
    const uint8_t ack[] = {m::kCreateSessionAck, 131};
    session->Recv(ack, sizeof ack);
    Fire(session->AnnouncementTimer());
    EXPECT_EQ(peer.sent.size(), 3u);
    // a new size: UPDATE_SESSION until the echo carries that size
    session->UpdateResolution(1024, 768);
    ASSERT_EQ(peer.sent.size(), 4u);
    EXPECT_EQ(peer.sent[3].first, (std::vector<uint8_t>{4, 3, 4, 0, 3, 0}));
    // Echoes the old 800 x 600, so the update stays unconfirmed and the next tick sends it again,
    // the fifth message.
    const uint8_t stale[] = {m::kUpdateSessionAck, 131, 3, 32, 2, 88};
    session->Recv(stale, sizeof stale);
    Fire(session->AnnouncementTimer());
    EXPECT_EQ(peer.sent.size(), 5u);
    // Too short to hold a size. The session has to get past it and still accept the complete echo
    // that follows.
    const uint8_t truncated[] = {m::kUpdateSessionAck, 131, 4};
    session->Recv(truncated, sizeof truncated);
    const uint8_t right[] = {m::kUpdateSessionAck, 131, 4, 0, 3, 0};
    session->Recv(right, sizeof right);
    Fire(session->AnnouncementTimer());
    EXPECT_EQ(peer.sent.size(), 5u);
}

TEST_F(RemoteControlSessionTest, PacesBlocksWithinBothBudgets) {
    Make();
    // 500 kbit/s is 500000 / 8 = 62500 bytes a second; a fortieth of that is 1562.5, rounded down.
    EXPECT_EQ(session->BudgetPerSecond(), 62500u);
    EXPECT_EQ(session->BudgetPerSlot(), 1562u);
    Created();
    peer.blockSize = 500;
    std::vector<size_t> perTick;
    for (int i = 0; i < 39; i++) { // within the first second, before the rate adapts
        peer.slotBytes = 0;
        Fire(session->PacingTimer());
        perTick.push_back(peer.slotBytes);
    }
    size_t sum = 0;
    for (size_t b : perTick) {
        EXPECT_LE(b, 1562u + 500u) << "one block may overshoot a slot";
        sum += b;
    }
    EXPECT_LE(sum, 62500u + 500u);
    EXPECT_GE(sum, 62500u - 2000u) << "the second's budget was not used";
    // blocks of 500 bytes pack two to a message (2 x 521 <= 1074)
    ASSERT_FALSE(peer.packs.empty());
    // 521 is a 17 byte header, a 4 byte length and 500 bytes of data. A third block would make
    // 1563, over the limit.
    for (const auto& p : peer.packs) EXPECT_EQ(p.size(), 2u * 521u);
    // the sequences count every block
    EXPECT_EQ(m::Get16(peer.packs[1].data() + 2), 2);
    EXPECT_EQ(m::Get16(peer.packs[1].data() + 521 + 2), 3);
}

TEST_F(RemoteControlSessionTest, RateAdaptsOncePerSecond) {
    struct Case {
        const char* what;
        unsigned start;
        bool loss;
        std::vector<unsigned> rates; // after each second
    };
    // Growth rounds down: 525 * 1.05 = 551.25 gives 551. A loss takes a twentieth off, 2000 to
    // 1900 to 1805, but 1040 would become 988 and is held at 1000. A start of 500 is already below
    // that floor, and applying the floor alone would lift it to 1000, hence the last case.
    const Case cases[] = {
        {"grows by a twentieth", 500, false, {525, 551, 578, 606}},
        {"stops at 10000", 9800, false, {10000, 10000}},
        {"a loss lowers", 2000, true, {1900, 1805}},
        {"not below 1000", 1040, true, {1000, 1000}},
        {"a loss never raises", 500, true, {500, 500}},
    };
    for (const Case& c : cases) {
        Make(c.start);
        Created();
        std::vector<unsigned> rates;
        for (size_t second = 0; second < c.rates.size(); second++) {
            if (c.loss) {
                // a remembered block reported lost
                auto b = std::make_shared<RcpBlock>();
                b->appId = 42;
                b->width = 8;
                b->data.assign(10, 0);
                // Encoding is enough for the session to remember the block. Bytes 2 and 3 of the
                // message are its sequence, handed back as the start of a lost run of one.
                const auto msg = session->EncodePack({b});
                Info(m::kRcpLostSequence, {msg[2], msg[3], 1});
            }
            // Forty pacing ticks make up one second, after which the rate is adapted once.
            for (int i = 0; i < 40; i++) Fire(session->PacingTimer());
            rates.push_back(session->Bitrate());
        }
        EXPECT_EQ(rates, c.rates) << c.what;
        EXPECT_EQ(options.currentBitrate, c.rates.back()) << c.what;
    }
}

TEST_F(RemoteControlSessionTest, PacksAndLostSequences) {
    Make();
    Created();
    auto block = [](size_t data, uint8_t kind = 7) {
        auto b = std::make_shared<RcpBlock>();
        b->appId = 42;
        b->kind = kind;
        b->x = 10;
        b->y = 20;
        b->width = 30;
        b->height = 40;
        b->id = 0x1234;
        b->parameter = 5;
        b->flags = 0x1f;
        b->data.assign(data, 0xab);
        return b;
    };
    std::deque<std::shared_ptr<const RcpBlock>> queue{block(100), block(100)};
    auto other = block(5);
    std::const_pointer_cast<RcpBlock>(other)->appId = 9;
    queue.push_front(other);
    const auto one = session->EncodePack({block(100)});
    // A block alone has no length field: 17 + 100. In a pack each block carries one, so two take 2
    // * (17 + 4 + 100) = 242, and the first byte is 65 instead of 64.
    ASSERT_EQ(one.size(), 117u);
    EXPECT_EQ(std::vector<uint8_t>(one.begin(), one.begin() + 17),
              (std::vector<uint8_t>{64, 3, 0, 0, 0, 10, 0, 20, 0, 30, 0, 40, 7, 5, 0x0f, 0x12, 0x34}));
    const auto pack = TakePack(queue, 42);
    ASSERT_EQ(pack.size(), 2u);
    EXPECT_EQ(queue.size(), 1u) << "another application's block stays";
    const auto two = session->EncodePack(pack);
    ASSERT_EQ(two.size(), 242u);
    EXPECT_EQ(two[0], 65);
    EXPECT_EQ(two[121], 65);
    EXPECT_EQ(m::Get32(two.data() + 17), 100u);
    EXPECT_EQ(m::Get16(two.data() + 121 + 2), 2) << "sequences go on";
    // For kind 2 the parameter byte is written as 0, although the block's parameter is 5.
    const auto valued = session->EncodePack({block(4, 2)});
    EXPECT_EQ(valued.size(), 21u);
    EXPECT_EQ(valued[13], 0);
    // a block alone beyond the limit travels in its own message; the next starts another
    std::deque<std::shared_ptr<const RcpBlock>> big{block(1200), block(10)};
    EXPECT_EQ(TakePack(big, 42).size(), 1u);
    EXPECT_EQ(TakePack(big, 42).size(), 1u);

    // lost sequences: remembered ones are asked for again, forgotten ones (beyond 1025) not
    for (int i = 0; i < 1100; i++) session->EncodePack({block(1)});
    peer.regions.clear();
    Info(m::kRcpLostSequence, {0, 1, 2}); // 1 and 2: long forgotten
    EXPECT_TRUE(peer.regions.empty());
    // The data is a big-endian first sequence and a count: 1100, 1101 and 1102. Each is asked for
    // separately, even though the regions are the same.
    Info(m::kRcpLostSequence, {uint8_t(1100 >> 8), uint8_t(1100 & 0xff), 3});
    EXPECT_EQ(peer.regions, (std::vector<Region>{{42, 10, 20, 30, 40}, {42, 10, 20, 30, 40}, {42, 10, 20, 30, 40}}));
    Info(m::kRcpLostSequence, {0, 1}); // short: dropped
    EXPECT_EQ(peer.regions.size(), 3u);
    Info(m::kRcpNewPicture, {});
    // One entry only, since Created() gave the size before any announcement tick could ask for a
    // picture.
    EXPECT_EQ(peer.newPictures, (std::vector<uint32_t>{42}));
}

} // namespace remote_control_session_test
