/*
 * Drives an AppSharingIo and one of its channels from both sides. Recv plays the peer on the data
 * channel and FromUi the local viewer, while the results collect in connection.sent, viewer and
 * ran. The fixture builds the io with a fake image buffer and a fake executor; a test then opens a
 * channel, shares an entry and compares raw message bytes. Session numbers carry the side in their
 * top bit, so one side's session 0 comes back from the other as 128. Closing is completed through
 * the task loop, which those tests must run. The last test covers the endpoint factory and the
 * container without the fixture.
 */
#include "client/appsharing/app_sharing_io.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/appsharing/app_sharing_endpoint.h"
#include "client/appsharing/sharing_messages.h"
#include "tests/support/task_loop.h"
#include "tests/support/test_instance_log.h"

namespace app_sharing_io_test {

using namespace appsharing;
namespace m = appsharing::msg;
using Bytes = std::vector<uint8_t>;

// The image buffer as the manager drives it: two shareable entries, the captures asked for, and
// the window position of entry 1 at (10, 20) drawn at 200 %.
class FakeImageBuffer : public IImageBuffer {
public:
    explicit FakeImageBuffer(UImageBuffer* user) : user(user) {}
    // Keeps the screen buffer without owning it, so that a test can play the captured picture
    // later through buffers[appId].
    void Capture(uint32_t appId, IScreenBuffer* screenBuffer) override {
        captures.push_back(appId);
        buffers[appId] = screenBuffer;
    }
    void Clean(uint32_t appId) override { cleans.push_back(appId); }
    // Only entry 1 has a window position. Remote input for it is placed relative to (10, 20) and
    // scaled by 200 %.
    bool GetWindowPosition(uint32_t appId, int& x, int& y, int& scale) override {
        if (appId != 1) return false;
        x = 10;
        y = 20;
        scale = 200;
        return true;
    }
    // Adds both entries from inside the call, so they have been offered by the time
    // SubscribeApplications returns.
    void SubscribeApplications() override {
        user->Add(1, "Editor", "notes.txt", "icon", false);
        user->Add(2, "Screen", "primary", "icon", true);
    }
    void UnsubscribeApplications() override {}
    // Only notes the request; the test reports the end itself through io->CloseComplete().
    void CloseImageBuffer() override { closeAsked = true; }

    UImageBuffer* user;
    std::vector<uint32_t> captures, cleans;
    std::map<uint32_t, IScreenBuffer*> buffers;
    bool closeAsked = false;
};

// The executor: what it was asked to run.
class Executor : public IRemoteControl {
public:
    // The record belongs to the fixture, so a test can read it without reaching the executor,
    // which the io creates through its factory.
    Executor(URemoteControl* user, std::vector<std::string>* ran) : user(user), ran(ran) {}
    void SendCommand(int wx, int wy, int scale, const char* command, size_t length) override {
        ran->push_back(std::to_string(wx) + "," + std::to_string(wy) + "@" + std::to_string(scale) + " " +
                       std::string(command, length));
    }
    // Logs the window origin plus the scaled offset as one target, followed by the unscaled
    // position as the peer sent it.
    void MouseMove(int wx, int wy, int x, int y, int sx, int sy) override {
        ran->push_back("move " + std::to_string(wx + sx) + "," + std::to_string(wy + sy) + " from " +
                       std::to_string(x) + "," + std::to_string(y));
    }
    // Completes from inside the call, so closing never waits for the executor.
    void Close() override { user->RemoteControlCloseComplete(); }
    URemoteControl* user;
    std::vector<std::string>* ran;
};

// The media connection of a channel: what goes onto the data channel.
class Connection : public UMediaIoChannel {
public:
    void MediaIoRtpSend(const uint8_t*, size_t, uint32_t, uint32_t, int) override {}
    void MediaIoRtpForward(const uint8_t*, size_t, uint32_t, int16_t, bool, int) override {}
    void MediaIoRtcpSend(const uint8_t*, size_t, int) override {}
    // Copies the bytes, as the pointer is only known to be good during the call, and keeps the key
    // that came with them.
    void MediaIoSctpSend(const uint8_t* data, size_t length, uint32_t key) override {
        sent.emplace_back(Bytes(data, data + length), key);
    }
    void MediaIoCloseComplete(IMediaIoChannel* channel) override {
        completed = channel;
        if (onClose) onClose();
    }
    std::vector<Bytes> Sent() const {
        std::vector<Bytes> out;
        for (const auto& s : sent) out.push_back(s.first);
        return out;
    }
    std::vector<std::pair<Bytes, uint32_t>> sent;
    IMediaIoChannel* completed = nullptr;
    std::function<void()> onClose;
};

class AppSharingIoTest : public ::testing::Test, public UAppSharingIo {
protected:
    void SetUp() override { Make({}); }
    // Replaces the io under test. The old channel goes first because it was created by the old io.
    void Make(SharingOptions options) {
        channel.reset();
        io = std::make_unique<AppSharingIo>(loop.get(), &log, options, [this](UImageBuffer* u) {
            // Ownership passes to the io; image is only a view of the object and is good as long
            // as the io keeps it.
            auto b = std::make_unique<FakeImageBuffer>(u);
            image = b.get();
            return b;
        });
        io->SetRemoteControlFactory([this](URemoteControl* u) { return std::make_unique<Executor>(u, &ran); });
        io->Initialize(this, nullptr);
        // Registers the viewer under the name "ch1" that Open uses. The container address and the
        // 7 come back with each message to the viewer and are checked there.
        io->AddRemoteContainer(&context, &container, "ch1", 7);
    }
    AppSharingIoChannel* Open(uint32_t coder, const char* dn = "Ann") {
        // The new channel is created before the assignment destroys the previous one, so for a
        // moment the io has both.
        channel = io->CreateChannel(&connection, dn);
        channel->Initialize(&context, "ch1", coder);
        channel->Open();
        return channel.get();
    }
    void Recv(const Bytes& b) { channel->SctpRecv(b.data(), b.size()); }
    void FromUi(const Bytes& b) { io->SignalingMessage(&container, b.data(), b.size()); }
    // Type, session, sequence with the high byte first, a zero, four bytes of token, then the JSON
    // from offset 9. The default session 128 is our session 0 as the peer addresses it.
    static Bytes Keyboard(uint16_t seq, uint32_t token, const std::string& json, uint8_t session = 128) {
        Bytes b{m::kKeyboard, session, uint8_t(seq >> 8), uint8_t(seq), 0};
        m::Append32(b, token);
        b.insert(b.end(), json.begin(), json.end());
        return b;
    }
    static Bytes Info(uint8_t session, uint8_t seq, uint8_t subtype, const Bytes& data) {
        return m::MakeInfo(session, seq, subtype, data.data(), data.size());
    }
    // Hands over or takes back control: the info data is the four token bytes followed by the
    // participant as JSON.
    static Bytes Control(uint8_t session, uint8_t seq, uint8_t subtype, uint32_t token, const std::string& who) {
        Bytes d;
        m::Append32(d, token);
        const std::string json = R"({"participant":")" + who + R"("})";
        d.insert(d.end(), json.begin(), json.end());
        return Info(session, seq, subtype, d);
    }
    // Ten bytes in all: type, session, four bytes of token, then x and y with two bytes each.
    static Bytes Mouse(uint8_t session, uint32_t token, uint16_t x, uint16_t y) {
        Bytes b{m::kRemoteMouse, session};
        m::Append32(b, token);
        m::Append16(b, x);
        m::Append16(b, y);
        return b;
    }

    // UAppSharingIo
    void CloseAppSharingIoComplete(AppSharingIo*) override {
        // Counted rather than flagged, so that a second completion would show. Stopping the loop
        // lets the test's Run return.
        closeCompleted++;
        loop.Stop();
    }
    void AddAppSharingApplication(uint32_t id, const char*, const char*, const char*, const char*, const char*,
                                  bool) override {
        offered.push_back(id);
    }
    void UpdateAppSharingApplication(uint32_t, const char*, const char*, const char*, const char*,
                                     const char*) override {}
    void RemoveAppSharingApplication(uint32_t id) override { removed.push_back(id); }
    void RequestAppSharingControl(uint32_t) override {}
    void MediaIoAppSharingContainerSend(const void* data, size_t length, uint32_t, void* session, bool,
                                        uint32_t kind) override {
        EXPECT_EQ(session, &container);
        EXPECT_EQ(kind, 7u);
        const auto* p = static_cast<const uint8_t*>(data);
        viewer.emplace_back(p, p + length);
    }

    TaskLoop loop;
    TestInstanceLog log{"sharing"};
    int context = 0, container = 0;
    Connection connection;
    // The io and the channel use the loop, the log and the connection declared above, so they must
    // be destroyed before them; the channel in turn goes before the io.
    std::unique_ptr<AppSharingIo> io;
    std::unique_ptr<AppSharingIoChannel> channel;
    FakeImageBuffer* image = nullptr;
    std::vector<std::string> ran;
    std::vector<uint32_t> offered, removed;
    std::vector<Bytes> viewer;
    int closeCompleted = 0;
};

TEST_F(AppSharingIoTest, PhoneloadAnswersAsAViewerAndNothingElse) {
    SharingOptions o;
    o.phoneLoad = true;
    Make(o);
    Open(192);
    // An answer has the request's type plus one and its session with the top bit flipped: {2, 3}
    // gives {3, 131}. Type 4 also gets its four size bytes back, and type 10 its sequence 9. The
    // picture data of type 6 is left unanswered.
    const struct {
        Bytes in, out;
    } cases[] = {
        {{0, 3, 1, 0, 0, 200}, {1, 131}},
        {{2, 3}, {3, 131}},
        {{4, 3, 2, 0, 1, 0}, {5, 131, 2, 0, 1, 0}},
        {{10, 3, 9, 2, 0, 0}, {11, 131, 9}},
        {{13, 3}, {14, 131}},
        {{6, 3, 0, 0, 0, 0, 0, 0, 8, 8, 2, 1, 2, 3, 4}, {}},
        {{9, 3}, {}}, // short: dropped
    };
    for (const auto& c : cases) {
        connection.sent.clear();
        Recv(c.in);
        if (c.out.empty())
            EXPECT_TRUE(connection.sent.empty()) << int(c.in[0]);
        else
            EXPECT_EQ(connection.Sent(), std::vector<Bytes>{c.out}) << int(c.in[0]);
    }
    EXPECT_TRUE(viewer.empty());
}

TEST_F(AppSharingIoTest, InfoAcknowledgementsAndDuplicates) {
    struct Case {
        uint32_t coder;
        std::vector<Bytes> acks;
        size_t toViewer;
    };
    // an info message twice: a JRFB channel hands both to the viewer and acknowledges once; a JRFB2
    // channel handles a picture request itself and acknowledges each time
    const Case cases[] = {{192, {{11, 3, 5}}, 2}, {193, {{11, 131, 5}, {11, 131, 5}}, 0}};
    // The two kinds of channel address the acknowledgement differently: 192 keeps session 3, while
    // 193 answers as 131, which is 3 xor 128.
    for (const Case& c : cases) {
        connection.sent.clear();
        viewer.clear();
        // Each case gets a new channel, so a sequence remembered by the previous one cannot make
        // the first message look like a repeat.
        Open(c.coder);
        const Bytes request = Info(3, 5, m::kRcpNewPicture, {});
        Recv(request);
        Recv(request);
        EXPECT_EQ(connection.Sent(), c.acks) << c.coder;
        EXPECT_EQ(viewer.size(), c.toViewer) << c.coder;
    }
}

TEST_F(AppSharingIoTest, KeyboardOrdering) {
    struct Case {
        const char* what;
        uint16_t first;             // INFO_KEYBOARD_MESSAGE_SEQ: the first sequence
        std::vector<uint16_t> sent; // sequences in arrival order
        std::vector<uint16_t> run;  // sequences executed, in order
        std::vector<uint16_t> acks;
    };
    // In the second row 5 and 4 are acknowledged on arrival but held back; 3 then releases 3, 4
    // and 5, and 6 runs directly. In the fourth row the later 3 and 2 are behind the expected 5
    // and get neither a run nor an acknowledgement.
    const Case cases[] = {
        {"4 before 3", 3, {4, 3}, {3, 4}, {4, 3}},
        {"5 then 4 before 3", 3, {5, 4, 3, 6}, {3, 4, 5, 6}, {5, 4, 3, 6}},
        {"0 follows 65535", 65535, {65535, 0, 1}, {65535, 0, 1}, {65535, 0, 1}},
        {"old ones dropped", 3, {3, 4, 3, 2}, {3, 4}, {3, 4}},
        {"a queued one again: acknowledged, queued once", 3, {5, 5, 3, 4}, {3, 4, 5}, {5, 5, 3, 4}},
        {"before the first sequence is known", 0, {1}, {}, {}},
    };
    io->SubscribeApplications();
    for (const Case& c : cases) {
        Open(193);
        io->ShareApplication(&context, 1, false); // our session 0, which the keyboard input is for
        // Gives control under token 7, the token that every keyboard message below carries.
        FromUi(Control(128, 1, m::kInfoGiveControlTo, 7, "Bob"));
        // Sent with the high byte first, so 65535 becomes 255, 255. A first of 0 means the message
        // is left out, which the last row needs.
        if (c.first) Recv(Info(128, 9, m::kInfoKeyboardMessageSeq, {uint8_t(c.first >> 8), uint8_t(c.first)}));
        // Drops what the setup itself sent and ran, so that only the keyboard messages count.
        connection.sent.clear();
        ran.clear();
        // The sequence doubles as the key name, which lets the executed commands be told apart
        // afterwards.
        for (uint16_t q : c.sent) Recv(Keyboard(q, 7, R"({"mt":"keyboard","keyDown":")" + std::to_string(q) + R"("})"));
        std::vector<uint16_t> run, acks;
        // The last colon stands before the key name; two characters on is its first digit, and
        // stoi ends at the closing quote.
        for (const std::string& r : ran) run.push_back(uint16_t(std::stoi(r.substr(r.rfind(':') + 2))));
        // An acknowledgement has the sequence in bytes 2 and 3, the same place as in the keyboard
        // message.
        for (const auto& [bytes, key] : connection.sent)
            if (bytes[0] == m::kKeyboardAck) acks.push_back(m::Get16(bytes.data() + 2));
        EXPECT_EQ(run, c.run) << c.what;
        EXPECT_EQ(acks, c.acks) << c.what;
    }
}

TEST_F(AppSharingIoTest, KeyboardQueueHoldsAtMost256) {
    io->SubscribeApplications();
    Open(193);
    io->ShareApplication(&context, 1, false);
    FromUi(Control(128, 1, m::kInfoGiveControlTo, 7, "Bob"));
    // Sequence 1 is expected first and held back until the end, so everything sent in the loop has
    // to be queued.
    Recv(Info(128, 9, m::kInfoKeyboardMessageSeq, {0, 1}));
    connection.sent.clear();
    // Sends 2 to 301. The queue takes 2 to 257, and the remaining 44 are dropped without an
    // acknowledgement.
    for (uint16_t q = 2; q < 2 + 300; q++) Recv(Keyboard(q, 7, R"({"mt":"keyboard"})"));
    EXPECT_EQ(connection.sent.size(), 256u) << "beyond the queue: unacknowledged, for the sender to repeat";
    Recv(Keyboard(1, 7, R"({"mt":"keyboard"})"));
    // Sequence 1 runs and releases the 256 queued ones behind it, which makes 257.
    EXPECT_EQ(ran.size(), 257u);
    // 258 was the first one dropped and is now the next expected, so its repeat runs at once.
    Recv(Keyboard(258, 7, R"({"mt":"keyboard"})"));
    EXPECT_EQ(ran.size(), 258u) << "the repeat of a dropped one runs";
}

TEST_F(AppSharingIoTest, ControlTokenGatesRemoteInput) {
    io->SubscribeApplications();
    Open(192, "Ann");
    io->ShareApplication(&context, 1, false);
    // the viewer acknowledges our session 0: its replies carry 128
    const std::vector<std::pair<const char*, Bytes>> before = {
        {"mouse with 0 before any control", Mouse(128, 0, 100, 50)},
        {"mouse with all ones", Mouse(128, 0xFFFFFFFF, 100, 50)},
        {"input with 0", Info(128, 1, m::kInfoRemoteInput, {0, 0, 0, 0, '{', '}'})},
    };
    // Before control is given there is no token to match, and neither 0 nor all ones may pass for
    // one.
    for (const auto& [what, b] : before) {
        Recv(b);
        EXPECT_TRUE(ran.empty()) << what;
    }
    FromUi(Control(128, 1, m::kInfoGiveControlTo, 7, "Bob")); // not mapped on this channel: dropped
    EXPECT_EQ(channel->ControlToken(), m::kNoControl);
    // the peer created a session of its own, which maps its id and gives the UI a way back
    Recv({m::kCreateSessionAck, 128});
    viewer.clear();
    // The same grant as before, now addressed to session 1, takes effect because the session is
    // mapped.
    FromUi(Control(1, 1, m::kInfoGiveControlTo, 7, "Bob"));
    EXPECT_EQ(channel->ControlToken(), 7u);
    Recv(Mouse(128, 7, 100, 50));
    // Differs from the line above only in its token, 8 instead of 7, and must leave no trace in
    // ran.
    Recv(Mouse(128, 8, 100, 50));
    Recv(Info(128, 2, m::kInfoRemoteInput, {0, 0, 0, 7, '{', '}'}));
    // At 200 % the position 100,50 is halved to 50,25 and added to the window origin 10,20, giving
    // 60,45. For the input message the four token bytes are removed and "{}" goes to the executor
    // with the window position and scale.
    EXPECT_EQ(ran, (std::vector<std::string>{"move 60,45 from 100,50", "10,20@200 {}"}));
    // Taking control sets the channel to kNoControl; the 0 in the message does not become a valid
    // token.
    FromUi(Control(1, 2, m::kInfoTakeControl, 0, "Bob"));
    EXPECT_EQ(channel->ControlToken(), m::kNoControl);
    Recv(Mouse(128, 0xFFFFFFFF, 100, 50));
    EXPECT_EQ(ran.size(), 2u);
}

TEST_F(AppSharingIoTest, SessionMappingStaysWithinItsTable) {
    Open(192);
    Recv({m::kCreateSession, 1, 0, 200, 0, 200}); // counter 0 -> forward[1] = 0
    Recv({m::kCreateSessionAck, 130});            // counter 1 -> 1 xor 128
    viewer.clear();
    // the peer's session 129 was never mapped: its messages reach the viewer as they came
    Recv({m::kPointerType, 129, 4});
    Recv({m::kPointerType, 1, 4});
    Recv({m::kCreateSessionAck, 130});
    // Session 129 passes unchanged and 1 becomes 0. The repeated acknowledgement for 130 gives 129
    // again, so it reuses its mapping and does not take a new counter.
    EXPECT_EQ(viewer, (std::vector<Bytes>{{17, 129, 4}, {17, 0, 4}, {1, 129}}));
    // the viewer's answer to our 1 (as 129) goes out for the peer's 130
    connection.sent.clear();
    FromUi({m::kDeleteSessionAck, 1});
    // The viewer's 1 becomes 129 by xor 128, which maps back to the peer's 130, and that goes out
    // as 130 xor 128 = 2.
    EXPECT_EQ(connection.Sent(), (std::vector<Bytes>{{3, 2}}));
    FromUi({m::kDeleteSessionAck, 5});
    EXPECT_EQ(connection.sent.size(), 1u) << "not for this channel";
    // closing tells the viewer to drop each session the peer sends
    viewer.clear();
    // The third mapping: the peer's 7 becomes 2 for the viewer.
    Recv({m::kCreateSession, 7, 0, 200, 0, 200});
    viewer.clear();
    bool done = false;
    connection.onClose = [&] {
        done = true;
        loop.Stop();
    };
    channel->Close();
    // Deletes go out for 0 and 2, the sessions the peer created. Number 1 came from an
    // acknowledgement, so it is not one the peer sends and gets none.
    EXPECT_EQ(viewer, (std::vector<Bytes>{{2, 0}, {2, 2}}));
    // Runs until onClose stops it, which also keeps the captured done alive for as long as the
    // callback needs it.
    loop.Run();
    EXPECT_TRUE(done);
}

TEST_F(AppSharingIoTest, ShortAndOverlongFieldsAreBounded) {
    Open(192);
    // Each message ends before its required fields do: the mouse message has nine of its ten
    // bytes, and the control grant two of the four token bytes. They must be dropped whole, with
    // no acknowledgement either.
    const std::vector<Bytes> shorts = {
        {m::kRemoteMouse, 128, 0, 0, 0, 0, 0, 1, 0},       {m::kUpdateSession, 1, 0, 1, 0},
        {m::kImageBlock, 1, 0, 0, 0, 0, 0, 0, 1, 1},       {m::kInfo, 1, 0},
        {m::kInfo, 1, 0, 10, m::kInfoGiveControlTo, 0, 0}, {m::kCreateSession, 1, 0, 1, 0},
        {m::kInfo, 1, 0, 8, m::kRcpLostSequence, 0, 1},
    };
    for (const Bytes& b : shorts) Recv(b);
    EXPECT_TRUE(viewer.empty());
    EXPECT_TRUE(connection.sent.empty());
    // an info length beyond the message and a name without its zero
    std::vector<std::optional<m::Info>> infos;
    const Bytes longName{m::kInfo, 1, 4, 200, m::kInfoAddParticipant, 'B', 'o', 'b'};
    const auto info = m::ReadInfo(longName.data(), longName.size());
    ASSERT_TRUE(info);
    // The length field claims 200, but only "Bob" follows the subtype, so the data is cut to the
    // three bytes that are there.
    EXPECT_EQ(info->dataLength, 3u);
    EXPECT_EQ(m::ReadName(info->data, info->dataLength), "Bob");
    // A name that consists only of its terminating zero reads as empty.
    const Bytes empty{m::kInfo, 1, 4, 2, m::kInfoAddParticipant, 0};
    EXPECT_EQ(m::ReadName(m::ReadInfo(empty.data(), empty.size())->data, 1), "");
    Recv(longName);
    // Unlike the short messages above, one with too large a length is still passed on to the
    // viewer.
    EXPECT_EQ(viewer.size(), 1u);
}

TEST_F(AppSharingIoTest, SharingBeforeTheChannelOpens) {
    io->SubscribeApplications();
    EXPECT_EQ(offered, (std::vector<uint32_t>{1, 2}));
    io->ShareApplication(&context, 1, false);
    io->ShareApplication(&context, 1, false);
    io->ShareApplication(&context, 9, false);
    // Entry 1 is captured once for each of the two calls. Id 9 was never offered, so sharing it
    // asks for nothing.
    EXPECT_EQ(image->captures, (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(image->cleans, (std::vector<uint32_t>{1})) << "sharing again refreshes";
    // the capture's first picture sizes the screen buffer; the channel opening later gets a sink
    image->buffers[1]->UpdateAppResolution(300, 200);
    Open(192, "Ann");
    // The size was known before the channel existed, so opening alone must announce the session,
    // and only once.
    ASSERT_EQ(connection.sent.size(), 1u);
    const Bytes& create = connection.sent[0].first;
    // Type 0 and session 0, then the size with the high byte first: 300 is 1 * 256 + 44, and 200
    // is 0, 200.
    EXPECT_EQ(Bytes(create.begin(), create.begin() + 6), (Bytes{0, 0, 1, 44, 0, 200}));
    EXPECT_EQ(std::string(create.begin() + 6, create.end()),
              R"({"name":"Editor","description":"notes.txt","sender":"Ann"})");
    EXPECT_EQ(connection.sent[0].second, m::Key(0, 0, 0));
    // unsharing deletes the session until the viewer acknowledges
    io->UnshareApplication(&context, 1);
    // Type 2 for session 0. The viewer's acknowledgement below names the same session as 128.
    EXPECT_EQ(connection.sent.back().first, (Bytes{2, 0}));
    Recv({m::kDeleteSessionAck, 128});
}

TEST_F(AppSharingIoTest, RemoteControlSessionIsAnnounced) {
    io->SubscribeApplications();
    Open(193, "Ann");
    io->ShareApplication(&context, 1, false);
    ASSERT_EQ(image->captures, (std::vector<uint32_t>{1}));
    image->buffers[1]->UpdateAppResolution(640, 480);
    ASSERT_EQ(connection.sent.size(), 1u);
    // A channel opened with 193 announces the session as type 66, where one opened with 192 sends
    // type 0. The size follows as 640 = 2 * 256 + 128 and 480 = 1 * 256 + 224.
    EXPECT_EQ(Bytes(connection.sent[0].first.begin(), connection.sent[0].first.begin() + 8),
              (Bytes{66, 0, 2, 128, 1, 224, 0, 0}));
    // The peer acknowledges our session 0 as 128. That marks the session as created and reaches
    // the viewer as type 67 with the session back at 0.
    Recv({m::kCreateSessionAck, 128});
    EXPECT_EQ(viewer.back(), (Bytes{67, 0, 1}));
    ASSERT_NE(channel->Session(0), nullptr);
    EXPECT_TRUE(channel->Session(0)->Created());
}

TEST_F(AppSharingIoTest, CloseWithNothingOpenCompletesAtOnce) {
    io->Close();
    // Returns only because the completion stops the loop.
    loop.Run();
    EXPECT_EQ(closeCompleted, 1);
}

TEST_F(AppSharingIoTest, CloseCompletesOnceEverythingHasGone) {
    io->SubscribeApplications();
    Open(192);
    io->Close();
    EXPECT_TRUE(image->closeAsked);
    // Reports the image buffer as closed, which the fake does not do on its own. The channel still
    // remains at this point.
    io->CloseComplete();
    channel.reset();
    // With the last channel gone nothing is left to wait for, yet the completion does not come
    // from inside the reset; it arrives once the loop runs.
    EXPECT_EQ(closeCompleted, 0);
    loop.Run();
    EXPECT_EQ(closeCompleted, 1);
}

// The media channel's side of an endpoint: what reaches its SCTP layer and its session.
class MediaChannelSide : public UMediaEndpoint {
public:
    void RtpRecvResult(const uint8_t*, size_t, uint32_t, int16_t, bool) override { rtp++; }
    void RtpSend(const uint8_t*, size_t, uint32_t, int16_t, bool) override { rtp++; }
    void RtcpSend(const uint8_t*, size_t) override { rtp++; }
    void SctpRecvResult(const uint8_t* data, size_t length) override { received.emplace_back(data, data + length); }
    void SctpMessageAcked(uint32_t) override {}
    void SctpSend(const uint8_t* data, size_t length, uint32_t value) override {
        sent.emplace_back(Bytes(data, data + length), value);
    }
    uint16_t GetRtpSequence() const override { return 0; }
    void SendFullIntraRequest(bool) override {}
    void EventReceived(int, std::unique_ptr<MediaEventRecord>) override {}
    std::vector<Bytes> received;
    std::vector<std::pair<Bytes, uint32_t>> sent;
    int rtp = 0;
};

// Takes the place of the next factory in the chain and records the media types it was asked for.
class OtherEndpoints : public IMediaEndpointFactory {
public:
    std::unique_ptr<IMediaEndpoint> CreateEndpoint(IIoMux*, int mediaType, uint32_t, UMediaEndpoint* channel,
                                                   IInstanceLog*) override {
        asked.push_back(mediaType);
        return std::make_unique<PassThroughEndpoint>(mediaType, channel);
    }
    std::vector<int> asked;
};

class ContainerSession : public UMediaContainer {
public:
    void ContainerSample(const void* data, size_t length) override {
        const auto* p = static_cast<const uint8_t*>(data);
        samples.emplace_back(p, p + length);
    }
    std::vector<Bytes> samples;
};

TEST(AppSharingEndpointTest, MessagesPassUnreadWithTheKeyOfTheFourthPlace) {
    TestInstanceLog log;
    MediaChannelSide channel;
    OtherEndpoints video;
    AppSharingEndpointFactory factory(&video);
    auto endpoint = factory.CreateEndpoint(nullptr, MEDIA_TYPE_APPSHARING, 192, &channel, &log);
    ASSERT_NE(endpoint, nullptr);
    const Bytes m{6, 1, 2, 3};
    // The third and fourth arguments differ so that a mix-up would show: 0x06010005 must arrive as
    // the key, and 0xdeadbeef must not.
    endpoint->Send(m.data(), m.size(), 0xdeadbeef, 0x06010005, 3, true);
    endpoint->Recv(m.data(), m.size(), 77, 5, true);
    ASSERT_EQ(channel.sent.size(), 1u);
    EXPECT_EQ(channel.sent[0], (std::pair<Bytes, uint32_t>{m, 0x06010005}));
    EXPECT_EQ(channel.received, (std::vector<Bytes>{m}));
    EXPECT_EQ(channel.rtp, 0);
    EXPECT_TRUE(video.asked.empty());
    // other media types go to the next factory, and without one there is none
    EXPECT_NE(factory.CreateEndpoint(nullptr, MEDIA_TYPE_VIDEO, 0, &channel, &log), nullptr);
    EXPECT_EQ(video.asked, (std::vector<int>{MEDIA_TYPE_VIDEO}));
    // Built without a next factory, so a media type other than app sharing gives null and not an
    // endpoint.
    AppSharingEndpointFactory alone;
    EXPECT_EQ(alone.CreateEndpoint(nullptr, MEDIA_TYPE_AUDIO, 0, &channel, &log), nullptr);

    ContainerSession session;
    AppSharingContainer container(&session, nullptr);
    container.PutSample(m.data(), m.size(), 0);
    container.Initialize();
    // Passes a length of 2 for the same four bytes, so only {6, 1} may arrive. The sample put
    // before Initialize is delivered as well.
    container.PutSample(m.data(), 2, 0);
    EXPECT_EQ(session.samples, (std::vector<Bytes>{m, {6, 1}}));
}

} // namespace app_sharing_io_test
