#include "client/appsharing/clipboard.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/appsharing/app_sharing_io.h"
#include "client/appsharing/sharing_messages.h"
#include "tests/support/task_loop.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_instance_log.h"

namespace clipboard_test {

using namespace appsharing;
namespace m = appsharing::msg;
using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t n, uint8_t seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(i * 7 + seed);
    return b;
}

// A chunk as a peer writes it: every field given.
Bytes Chunk(uint8_t type, uint8_t flags, uint8_t index, uint32_t total, uint32_t offset, uint32_t length,
            const Bytes& data) {
    Bytes c{type, 0, flags, index};
    m::Append32(c, total);
    m::Append32(c, offset);
    m::Append32(c, length);
    c.insert(c.end(), data.begin(), data.end());
    return c;
}

// The peer's acknowledgement of one of our chunks.
Bytes AckOf(const Bytes& chunk) {
    return {uint8_t(chunk[0] + 1), 128, chunk[2], chunk[3]};
}

class Connection : public UMediaIoChannel {
public:
    void MediaIoRtpSend(const uint8_t*, size_t, uint32_t, uint32_t, int) override {}
    void MediaIoRtpForward(const uint8_t*, size_t, uint32_t, int16_t, bool, int) override {}
    void MediaIoRtcpSend(const uint8_t*, size_t, int) override {}
    void MediaIoSctpSend(const uint8_t* data, size_t length, uint32_t key) override {
        sent.emplace_back(data, data + length);
        keys.push_back(key);
        if (after) after();
    }
    void MediaIoCloseComplete(IMediaIoChannel*) override {}
    std::vector<Bytes> sent;
    std::vector<uint32_t> keys;
    std::function<void()> after;
};

struct Received {
    ClipboardKind kind;
    Bytes data;
};

class ClipboardTest : public ::testing::Test, public UAppSharingIo {
protected:
    void SetUp() override {
        io = std::make_unique<AppSharingIo>(loop.get(), &log, SharingOptions{});
        io->SetRemoteControlFactory([](URemoteControl*) { return nullptr; });
        io->Initialize(this, nullptr);
        io->SetClipboardReceiver([this](ClipboardKind kind, const uint8_t* d, size_t n) {
            received.push_back({kind, Bytes(d, d + n)});
        });
        channel = io->CreateChannel(&connection, "Ann");
        channel->Initialize(&context, "ch1", 193);
        channel->Open();
    }
    void TearDown() override {
        channel.reset();
        io.reset();
    }
    void Recv(const Bytes& b) { channel->SctpRecv(b.data(), b.size()); }
    // Runs the loop until the condition holds after a send.
    void RunUntil(std::function<bool()> done) {
        connection.after = [&] {
            if (done()) loop.Stop();
        };
        loop.Run();
        connection.after = nullptr;
    }
    size_t Count(const Bytes& message) const {
        size_t n = 0;
        for (const Bytes& s : connection.sent) n += s == message;
        return n;
    }

    void CloseAppSharingIoComplete(AppSharingIo*) override {}
    void AddAppSharingApplication(uint32_t, const char*, const char*, const char*, const char*, const char*,
                                  bool) override {}
    void UpdateAppSharingApplication(uint32_t, const char*, const char*, const char*, const char*,
                                     const char*) override {}
    void RemoveAppSharingApplication(uint32_t) override {}
    void RequestAppSharingControl(uint32_t) override {}
    void MediaIoAppSharingContainerSend(const void*, size_t, uint32_t, void*, bool, uint32_t) override { toViewer++; }

    TaskLoop loop;
    TestClock clock{loop.get(), 50, 10, 1000};
    TestInstanceLog log{"clipboard", ~0ull};
    int context = 0;
    Connection connection;
    std::unique_ptr<AppSharingIo> io;
    std::unique_ptr<AppSharingIoChannel> channel;
    std::vector<Received> received;
    int toViewer = 0;
};

TEST(ClipboardChunks, CutAt1059Bytes) {
    struct Case {
        size_t length;
        std::vector<std::pair<uint8_t, uint32_t>> chunks; // byte 2, length
    };
    const Case cases[] = {
        {0, {{0xc5, 0}}},
        {1059, {{0xc5, 1059}}},
        {1060, {{0x45, 1059}, {0x85, 1}}},
        {3 * 1059, {{0x45, 1059}, {0x05, 1059}, {0x85, 1059}}},
    };
    for (const Case& c : cases) {
        const Bytes data = Pattern(c.length);
        const auto chunks = ClipboardChunks(ClipboardKind::kFiles, 69, data.data(), data.size());
        ASSERT_EQ(chunks.size(), c.chunks.size()) << c.length;
        Bytes joined;
        for (size_t k = 0; k < chunks.size(); k++) {
            const Bytes& ch = chunks[k];
            EXPECT_EQ(ch[0], 24);
            EXPECT_EQ(ch[2], c.chunks[k].first) << c.length << " chunk " << k;
            EXPECT_EQ(ch[3], k);
            EXPECT_EQ(m::Get32(&ch[4]), c.length);
            EXPECT_EQ(m::Get32(&ch[8]), joined.size());
            EXPECT_EQ(m::Get32(&ch[12]), c.chunks[k].second);
            ASSERT_EQ(ch.size(), 16 + c.chunks[k].second);
            joined.insert(joined.end(), ch.begin() + 16, ch.end());
        }
        EXPECT_EQ(joined, data);
    }
}

TEST_F(ClipboardTest, TransfersOverTheirKindsLimitAreRefused) {
    struct Case {
        void (AppSharingIo::*send)(const uint8_t*, size_t);
        size_t limit;
    };
    const Case cases[] = {{&AppSharingIo::ClipboardUpdate, 262144},
                          {&AppSharingIo::ClipboardFileFormats, 65536},
                          {&AppSharingIo::ClipboardFiles, 200000}};
    for (const Case& c : cases) {
        const Bytes data = Pattern(c.limit + 1);
        connection.sent.clear();
        connection.keys.clear();
        (io.get()->*c.send)(data.data(), c.limit + 1);
        EXPECT_TRUE(connection.sent.empty()) << c.limit;
        (io.get()->*c.send)(data.data(), c.limit);
        ASSERT_EQ(connection.sent.size(), 1u) << c.limit;
        EXPECT_EQ(m::Get32(&connection.sent[0][4]), c.limit);
        EXPECT_EQ(connection.keys[0], m::Get32(connection.sent[0].data()));
    }
}

TEST_F(ClipboardTest, RequestChunksGoOnePerAcknowledgementAndRepeatEvery100Ms) {
    const Bytes data = Pattern(1060);
    io->ClipboardUpdate(data.data(), data.size());
    ASSERT_EQ(connection.sent.size(), 1u);
    const Bytes first = connection.sent[0];
    EXPECT_EQ(first[2], 0x41); // transfer 1, first chunk
    // unacknowledged, the first chunk goes again and again; the second waits (the loop may repeat it
    // a few more times while it ends)
    RunUntil([&] { return Count(first) == 4; });
    EXPECT_EQ(Count(first), connection.sent.size());
    const auto delays = clock.Delays(&channel->ClipboardOut().RequestTimer());
    ASSERT_GE(delays.size(), 4u);
    for (unsigned d : delays) EXPECT_EQ(d, 100u);
    size_t sent = connection.sent.size();
    Recv(AckOf(first));
    ASSERT_EQ(connection.sent.size(), sent + 1);
    const Bytes second = connection.sent.back();
    EXPECT_EQ(second[2], 0x81);
    EXPECT_EQ(second[3], 1);
    EXPECT_EQ(second.size(), 17u);
    // an acknowledgement that matches nothing sends the head again at once
    Recv({19, 128, 0x7f, 9});
    ASSERT_EQ(connection.sent.size(), sent + 2);
    EXPECT_EQ(connection.sent.back(), second);
    Recv(AckOf(second));
    EXPECT_EQ(channel->ClipboardOut().Queued(ClipboardKind::kUpdate), 0u);
    EXPECT_EQ(connection.sent.size(), sent + 2);
    // the next transfer takes the next id
    io->ClipboardUpdate(data.data(), 10);
    EXPECT_EQ(connection.sent.back()[2], 0xc2);
}

TEST_F(ClipboardTest, FilesRepeatUntilEachChunkIsAcknowledged) {
    const Bytes data = Pattern(60000);
    io->ClipboardFiles(data.data(), data.size());
    ASSERT_EQ(connection.sent.size(), 1u);
    EXPECT_EQ(clock.Delays(&channel->ClipboardOut().FilesTimer()), std::vector<unsigned>{120});
    // the timer sends every queued chunk
    RunUntil([&] { return connection.sent.size() == 1 + 57; });
    ASSERT_GE(connection.sent.size(), 58u);
    for (size_t k = 1; k < 58; k++) EXPECT_EQ(connection.sent[k][3], k - 1);
    for (size_t k = 1; k <= 57; k++) Recv(AckOf(connection.sent[k]));
    EXPECT_EQ(channel->ClipboardOut().Queued(ClipboardKind::kFiles), 0u);
}

TEST_F(ClipboardTest, UpdatesAreReassembledByIndexAndAcknowledged) {
    const Bytes data = Pattern(2500, 3);
    const auto chunks = ClipboardChunks(ClipboardKind::kUpdate, 5, data.data(), data.size());
    ASSERT_EQ(chunks.size(), 3u);
    Recv(chunks[2]);
    Recv(chunks[0]);
    Recv(chunks[0]); // a duplicate: acknowledged again, copied once
    EXPECT_TRUE(received.empty());
    Recv(chunks[1]);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].kind, ClipboardKind::kUpdate);
    EXPECT_EQ(received[0].data, data);
    // the completed transfer's chunks are acknowledged, not delivered again
    Recv(chunks[1]);
    EXPECT_EQ(received.size(), 1u);
    EXPECT_EQ(connection.sent,
              (std::vector<Bytes>{
                  {19, 128, 0x85, 2}, {19, 128, 0x45, 0}, {19, 128, 0x45, 0}, {19, 128, 0x05, 1}, {19, 128, 0x05, 1}}));
    // another transfer while one is incomplete is dropped unacknowledged
    const auto next = ClipboardChunks(ClipboardKind::kUpdate, 6, data.data(), data.size());
    const auto other = ClipboardChunks(ClipboardKind::kUpdate, 7, data.data(), 10);
    Recv(next[0]);
    connection.sent.clear();
    Recv(other[0]);
    EXPECT_TRUE(connection.sent.empty());
    Recv(next[1]);
    Recv(next[2]);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].data, data);
    EXPECT_EQ(toViewer, 0); // clipboard chunks are for this side only
}

// Our acknowledgement of a transfer's last chunk was lost: the peer sends the chunk again, and only
// another acknowledgement lets its queue of that kind go on. The transfer is not delivered again.
TEST_F(ClipboardTest, ARepeatedChunkOfACompletedTransferIsAcknowledgedAgain) {
    // a file-data request as the text a peer sends; the other kinds take any bytes
    std::string text = R"({"index":1,"fileOffset":0,"sizeRequested":10,"pad":")";
    text += std::string(1500, 'p') + "\"}";
    const Bytes data(text.begin(), text.end());
    for (ClipboardKind kind : {ClipboardKind::kUpdate, ClipboardKind::kFileFormats, ClipboardKind::kFileRequest,
                               ClipboardKind::kFiles, ClipboardKind::kFileDataRequest, ClipboardKind::kFileData}) {
        TearDown();
        received.clear();
        connection.sent.clear();
        SetUp();
        const auto chunks = ClipboardChunks(kind, 9, data.data(), data.size());
        ASSERT_EQ(chunks.size(), 2u);
        Recv(chunks[0]);
        Recv(chunks[1]);
        ASSERT_EQ(received.size(), 1u) << int(kind);
        for (const Bytes& again : {chunks[1], chunks[0]}) {
            const Bytes ack{uint8_t(again[0] + 1), 128, again[2], again[3]};
            Recv(again);
            EXPECT_EQ(Count(ack), 2u) << int(kind) << " chunk " << int(again[3]);
        }
        EXPECT_EQ(received.size(), 1u) << int(kind);
    }
}

// File data is taken up to 4 MiB, about 4000 chunks, while a chunk's index byte counts 256: chunks
// are told apart by their offsets.
TEST_F(ClipboardTest, FileDataOfMoreChunksThanTheIndexCountsIsReassembled) {
    const Bytes data = Pattern(300 * kClipboardChunkData - 500, 5);
    const auto chunks = ClipboardChunks(ClipboardKind::kFileData, 4, data.data(), data.size());
    ASSERT_EQ(chunks.size(), 300u);
    EXPECT_EQ(chunks[256][3], 0); // the index byte of chunk 256 is chunk 0's
    for (size_t k = 0; k < chunks.size(); k++) {
        Recv(chunks[k]);
        if (k == 270) Recv(chunks[260]); // a repeat: acknowledged, counted once
    }
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].kind, ClipboardKind::kFileData);
    EXPECT_EQ(received[0].data, data);
    EXPECT_EQ(connection.sent.size(), 301u);
    // a chunk at a known offset with another index is not one of the transfer's
    const auto next = ClipboardChunks(ClipboardKind::kFileData, 5, data.data(), data.size());
    Recv(next[0]);
    Bytes wrong = next[0];
    wrong[3] = 1;
    connection.sent.clear();
    Recv(wrong);
    EXPECT_TRUE(connection.sent.empty());
}

TEST_F(ClipboardTest, FileFormatsAreReassembledByOffsetAndNameTheClipboardChannel) {
    const std::string text(1500, 'f');
    const auto chunks =
        ClipboardChunks(ClipboardKind::kFileFormats, 9, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    EXPECT_EQ(io->ClipboardChannel(), nullptr);
    Recv(chunks[0]);
    Recv(chunks[1]);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(std::string(received[0].data.begin(), received[0].data.end()), text);
    EXPECT_EQ(io->ClipboardChannel(), channel.get());
    EXPECT_EQ(connection.sent, (std::vector<Bytes>{{21, 128, 0x49, 0}, {21, 128, 0x89, 1}}));
    // file requests now go to that channel
    connection.sent.clear();
    io->ClipboardFileRequest(reinterpret_cast<const uint8_t*>("x"), 1);
    ASSERT_EQ(connection.sent.size(), 1u);
    EXPECT_EQ(connection.sent[0][0], 22);
    channel.reset();
    EXPECT_EQ(io->ClipboardChannel(), nullptr);
}

// Chunks that do not fit their transfer: each dropped without an acknowledgement, nothing written.
TEST_F(ClipboardTest, ChunksOutsideTheirTransferAreDropped) {
    const Bytes some = Pattern(100);
    struct Case {
        const char* what;
        std::vector<Bytes> before; // accepted first
        Bytes chunk;
    };
    const std::vector<Case> cases = {
        {"longer than a chunk may be", {}, Chunk(18, 0xc1, 0, 1100, 0, 1100, Pattern(1100))},
        {"longer than its message", {}, Chunk(18, 0xc1, 0, 1000, 0, 1000, some)},
        {"beyond its total", {}, Chunk(18, 0xc1, 0, 100, 50, 100, some)},
        {"offset wrapping", {}, Chunk(24, 0x41, 0, 5000, 0xffffff9c, 100, some)},
        {"update over its limit", {}, Chunk(18, 0x41, 0, 262145, 0, 100, some)},
        {"files over their limit", {}, Chunk(24, 0x41, 0, 200001, 0, 100, some)},
        {"file data over 4 MiB", {}, Chunk(28, 0x41, 0, (4u << 20) + 1, 0, 100, some)},
        {"beyond the open transfer's total",
         {Chunk(18, 0x42, 0, 150, 0, 100, some)},
         Chunk(18, 0x82, 1, 5000, 100, 100, some)},
        {"more than the open transfer's total",
         {Chunk(28, 0x42, 0, 150, 0, 100, some)},
         Chunk(28, 0x82, 1, 150, 0, 100, some)},
        {"a request chunk before its first", {}, Chunk(22, 0x81, 1, 200, 100, 100, some)},
        {"file formats over their limit", {}, Chunk(20, 0xc1, 0, 65537, 0, 100, some)},
        {"a data request beyond its first's total",
         {Chunk(26, 0x43, 0, 150, 0, 100, some)},
         Chunk(26, 0x83, 1, 100000, 100, 100, some)},
    };
    for (const Case& c : cases) {
        TearDown();
        received.clear();
        SetUp();
        for (const Bytes& b : c.before) Recv(b);
        connection.sent.clear();
        Recv(c.chunk);
        EXPECT_TRUE(connection.sent.empty()) << c.what;
        EXPECT_TRUE(received.empty()) << c.what;
    }
    // a chunk that says it is shorter than its message is taken as long as it says
    TearDown();
    SetUp();
    Recv(Chunk(18, 0xc1, 0, 50, 0, 50, some));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].data, Bytes(some.begin(), some.begin() + 50));
}

TEST_F(ClipboardTest, FileDataRequestsAreAnsweredOneAtATimeAfterTheData) {
    auto request = [&](uint8_t id, const std::string& json) {
        for (const Bytes& c : ClipboardChunks(ClipboardKind::kFileDataRequest, id,
                                              reinterpret_cast<const uint8_t*>(json.data()), json.size()))
            Recv(c);
    };
    auto handed = [&] {
        std::vector<std::string> out;
        for (const Received& r : received)
            if (r.kind == ClipboardKind::kFileDataRequest) out.emplace_back(r.data.begin(), r.data.end());
        return out;
    };
    const std::string a = R"({"index":0,"fileOffset":0,"sizeRequested":2000})";
    const std::string b = R"({"index":1,"fileOffset":4294967296,"sizeRequested":10})";
    const std::string aText = R"({"index":0,"fileOffset":0,"sizeRequested":2000})";
    const std::string bText = R"({"index":1,"fileOffset":4294967296,"sizeRequested":10})";
    // with nothing queued a request goes to the image buffer at once
    request(1, a);
    EXPECT_EQ(handed(), std::vector<std::string>{aText});
    // its answer is queued; requests meanwhile wait, a repeat of one pending is dropped
    const Bytes answer = Pattern(2000);
    connection.sent.clear();
    io->ClipboardFileData(answer.data(), answer.size());
    ASSERT_EQ(connection.sent.size(), 2u); // all chunks of the first transfer at once
    const std::vector<Bytes> data = connection.sent;
    request(2, a); // the last processed one
    request(3, b);
    request(4, b);
    request(5, "not json");
    EXPECT_EQ(handed(), std::vector<std::string>{aText});
    Recv(AckOf(data[0]));
    EXPECT_EQ(handed(), std::vector<std::string>{aText});
    Recv(AckOf(data[1]));
    EXPECT_EQ(handed(), (std::vector<std::string>{aText, bText}));
    // file data behind queued file data wait for the first transfer's acknowledgements
    connection.sent.clear();
    io->ClipboardFileData(answer.data(), answer.size());
    io->ClipboardFileData(answer.data(), 10);
    EXPECT_EQ(connection.sent.size(), 2u);
    EXPECT_EQ(channel->ClipboardOut().Queued(ClipboardKind::kFileData), 3u);
}

TEST_F(ClipboardTest, FileDataRepeatsTheTransferAtTheHead) {
    const Bytes answer = Pattern(3000);
    io->ClipboardFileData(answer.data(), answer.size());
    io->ClipboardFileData(answer.data(), 500);
    ASSERT_EQ(connection.sent.size(), 3u);
    const std::vector<Bytes> first = connection.sent;
    EXPECT_EQ(clock.Delays(&channel->ClipboardOut().FileDataTimer()), std::vector<unsigned>{100});
    // the timer sends the head transfer's chunks only; once they are acknowledged, the next transfer's
    bool acked = false;
    RunUntil([&] {
        if (connection.sent.size() == 6 && !acked) {
            acked = true;
            for (const Bytes& c : first) Recv(AckOf(c));
        }
        return connection.sent.size() == 7;
    });
    ASSERT_GE(connection.sent.size(), 7u);
    EXPECT_EQ(std::vector<Bytes>(connection.sent.begin() + 3, connection.sent.begin() + 6), first);
    EXPECT_EQ(connection.sent[6][2], 0xc2);
    EXPECT_EQ(connection.sent[6].size(), 516u);
}

} // namespace clipboard_test
