/*
 * Tests the relay inside AppSharingIo by playing both ends of its data channels in memory. A real
 * ScreenBuffer and ScreenSink act as the sharer, Viewer records act as the receivers, and Wire
 * keeps what the relay sends to either. A timer on the loop carries messages across in rounds and
 * gives the scripted answers, while the test script waits for conditions with RunUntil. Scripts
 * change relay state, wires and channels through OnLoop, because the pump works on the same data
 * there. Many checks directly follow a received message and rely on the relay having reacted
 * before that call returned.
 */
#include "client/appsharing/conference.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/appsharing/app_sharing_io.h"
#include "client/appsharing/sharing_messages.h"
#include "tests/support/loop_driver.h"
#include "tests/support/test_instance_log.h"

namespace conference_test {

using namespace appsharing;
namespace m = appsharing::msg;
using Bytes = std::vector<uint8_t>;

// One data channel's far end: what the relay's channel sent, with its keys.
class Wire : public UMediaIoChannel {
public:
    void MediaIoRtpSend(const uint8_t*, size_t, uint32_t, uint32_t, int) override {}
    void MediaIoRtpForward(const uint8_t*, size_t, uint32_t, int16_t, bool, int) override {}
    void MediaIoRtcpSend(const uint8_t*, size_t, int) override {}
    // Copies the bytes and stores the key at the same index, so sent[i] and keys[i] belong
    // together. Delivery is not confirmed here; the pump does that later for viewers by passing
    // the key to SctpAck.
    void MediaIoSctpSend(const uint8_t* data, size_t length, uint32_t key) override {
        sent.emplace_back(data, data + length);
        keys.push_back(key);
    }
    void MediaIoCloseComplete(IMediaIoChannel*) override {}
    // Selects by the first byte, the message type, and keeps the order of sending, so front() is
    // the oldest match and back() the newest. The results are copies and stay valid when the relay
    // sends more.
    std::vector<Bytes> Of(uint8_t type) const {
        std::vector<Bytes> out;
        for (const Bytes& b : sent)
            if (b[0] == type) out.push_back(b);
        return out;
    }
    std::vector<Bytes> sent;
    std::vector<uint32_t> keys;
    size_t confirmed = 0; // deliveries confirmed so far
};

// A viewer behind a channel of the relay: it accepts sessions and keeps the tiles it was sent.
struct Viewer {
    // Declared before the channel so that it is destroyed after it: the channel was opened with
    // this wire's address and may still send while it closes.
    Wire wire;
    std::unique_ptr<AppSharingIoChannel> channel;
    // Column 2, row 1 is stored under 201, the same key SharerTiles uses, so the two maps can be
    // compared directly.
    std::map<int, Bytes> tiles; // column * 100 + row -> the last version's data
    std::vector<uint8_t> sessions;
    // When false, the pump neither acknowledges a new session nor records it in sessions; a test
    // must then read the id from the wire. Nothing else depends on it.
    bool answer = true;
    // Acknowledges info messages with this session byte for the message's; none: does not.
    std::function<uint8_t(uint8_t)> infoAckId;
    // Index of the first message on the wire that the pump has not handled. It only grows, and
    // sent is never trimmed, so tests can still inspect handled messages.
    size_t seen = 0;
};

// The sharer's end: our own screen buffer and sink, whose messages reach the relay's channel.
class Sharer : public UScreenSink {
public:
    // Only queues the message with its key. Handing it on at once would call into the relay from
    // inside the sink's own send; the pump delivers it from the loop instead.
    void SctpSend(const uint8_t* data, size_t length, uint32_t key) override {
        out.emplace_back(Bytes(data, data + length), key);
    }
    void ContainerSend(const uint8_t*, size_t) override {}
    void RequestRegion(uint32_t, int, int, int, int) override {}
    void RequestNewPicture(uint32_t) override {}
    std::deque<std::pair<Bytes, uint32_t>> out;
};

class ConferenceTest : public ::testing::Test, public UAppSharingIo, public UTimer {
protected:
    // Runs before the pump starts, so there is no traffic yet. The remote control factory yields
    // null, since these tests look only at the messages that are relayed.
    void SetUp() override {
        SharingOptions o;
        o.bitrate = 4000;
        io = std::make_unique<AppSharingIo>(mux.get(), &log, o);
        io->SetRemoteControlFactory([](URemoteControl*) { return nullptr; });
        io->Initialize(this, nullptr);
    }
    // Channels go before io, which created them. This runs twice: Play calls it on the loop at the
    // end of the script and the test framework calls it again, when the pointers are already empty
    // and the resets do nothing.
    void TearDown() override {
        pump.Cancel();
        viewers.clear();
        sharerChannel.reset();
        sharerSink.reset();
        io.reset();
    }
    // The wire is passed by address and must outlive the returned channel.
    std::unique_ptr<AppSharingIoChannel> Open(UMediaIoChannel* wire, const char* dn) {
        auto c = io->CreateChannel(wire, dn);
        c->Initialize(&context, "conf", 192);
        c->Open();
        return c;
    }
    Viewer& AddViewer() {
        // Viewers are held by pointer because tests keep Viewer references and channels keep wire
        // addresses; both must survive the vector growing when another viewer is added.
        viewers.push_back(std::make_unique<Viewer>());
        Viewer& v = *viewers.back();
        v.channel = Open(&v.wire, "Relay");
        return v;
    }
    // The sharer's picture: 2 x 3 tiles of known bytes.
    void Share() {
        sharerBuffer = std::make_unique<ScreenBuffer>(&log);
        sharerBuffer->UpdateAppResolution(300, 200);
        ScreenSinkSettings s;
        // The tests write this id as a literal 3 when they speak for the sharer, and expect 3 +
        // 128 in what the relay sends back as the answering side.
        s.sessionId = 3;
        s.bitrate = 4000;
        s.name = "Editor";
        s.description = "notes.txt";
        s.sender = "Sam";
        sharerSink = std::make_unique<ScreenSink>(mux.get(), &sharer, sharerBuffer.get(), s, &log);
        sharerBuffer->RegisterScreenSink(sharerSink.get());
        for (uint32_t c = 0; c < 3; c++)
            for (uint32_t r = 0; r < 2; r++) {
                auto u = std::make_unique<ImageUpdate>();
                u->column = c;
                u->row = r;
                u->version = 1;
                u->width = 128;
                u->height = 72;
                u->coding = 2;
                // Length and fill byte differ for each tile, so a swapped or cut tile shows up in
                // a comparison. Column 2, row 1 gets 40 + 14 + 1 = 55 bytes of value 33.
                u->data = Bytes(40 + c * 7 + r, uint8_t(c * 16 + r));
                sharerBuffer->AddImageUpdate(std::move(u));
            }
    }
    // One round of every wire: the sharer's messages into the relay, the relay's answers and
    // deliveries back, each viewer's replies.
    void TimerOnTimeout(ITimer*) override {
        while (!sharer.out.empty()) {
            auto [bytes, key] = sharer.out.front();
            // The message was copied out before this, because handling it can make the sink queue
            // further messages; the loop takes those up in the same round.
            sharer.out.pop_front();
            sharerChannel->SctpRecv(bytes.data(), bytes.size());
            // the relay's own user answers the announcement; the data channel confirms
            if (bytes[0] == m::kCreateSession) {
                // An acknowledgement carries the announced session id plus 128, so session 3 is
                // answered with 131. It goes straight to the sink, not through the relay's
                // channel.
                const Bytes ack{m::kCreateSessionAck, uint8_t(bytes[1] + 128)};
                sharerSink->Recv(ack.data(), ack.size());
            }
            if (sharerSink) sharerSink->SctpRecvAck(key);
        }
        for (auto& v : viewers) {
            for (; v->seen < v->wire.sent.size(); v->seen++) {
                // A copy, not a reference: the acknowledgements below can make the relay send on
                // this same wire, which may reallocate sent. The loop goes by index for the same
                // reason and picks up such new messages at once.
                const Bytes b = v->wire.sent[v->seen];
                v->channel->SctpAck(v->wire.keys[v->seen]);
                // Deletions get no answer anywhere in this round, so a test that wants one
                // acknowledged must send it by hand.
                if (b[0] == m::kCreateSession && v->answer) {
                    v->sessions.push_back(b[1]);
                    const Bytes ack{m::kCreateSessionAck, uint8_t(b[1] + 128)};
                    v->channel->SctpRecv(ack.data(), ack.size());
                }
                if (b[0] == m::kInfo && v->infoAckId) {
                    const Bytes ack{m::kInfoAck, v->infoAckId(b[1]), b[2]};
                    v->channel->SctpRecv(ack.data(), ack.size());
                }
                // Bytes 2 and 3 are the column and row. Blocks with a nonzero byte 5 are ignored,
                // and a later block for the same tile replaces the earlier one.
                if (b[0] == m::kImageBlock && b[5] == 0)
                    v->tiles[b[2] * 100 + b[3]] = Bytes(b.begin() + m::kImageBlockData, b.end());
            }
        }
        // While the flag is off, sharerSeen stands still, so switching it on later would also
        // acknowledge the info messages already on the wire. The relay writes 131 for session 3,
        // and flipping bit 7 gives 3 again.
        for (; sharerAcknowledgesInfo && sharerSeen < sharerWire.sent.size(); sharerSeen++) {
            const Bytes b = sharerWire.sent[sharerSeen];
            if (b[0] == m::kInfo) SharerSays({m::kInfoAck, uint8_t(b[1] ^ 128), b[2]});
        }
        // Armed again only once the round is done, so the next round starts from settled queues.
        // Play's Cancel ends the chain.
        pump.Start(2);
    }
    // The test's script on a thread of its own; the wires are pumped on the loop meanwhile.
    void Play(const std::function<void()>& script) {
        // Tear-down happens inside the script's last loop call, after the pump is cancelled, so
        // channels and sink are destroyed on the loop that used them and no later round can reach
        // them.
        driver.Play([&] {
            driver.OnLoop([&] { pump.Start(1); });
            script();
            driver.OnLoop([&] {
                pump.Cancel();
                TearDown();
            });
        });
    }
    void OnLoop(const std::function<void()>& f) { driver.OnLoop(f); }
    // A condition that is not met is recorded as a failure but does not stop the script, so the
    // steps after it still run.
    void RunUntil(std::function<bool()> done) { EXPECT_TRUE(driver.Await(std::move(done))); }
    // Speaks for the sharer directly on its channel, past sharerSink, which learns nothing of it.
    // The effects can be checked as soon as this returns.
    void SharerSays(const Bytes& b) { sharerChannel->SctpRecv(b.data(), b.size()); }
    // Tiles without a version are left out, so after Share the map has exactly the six tiles that
    // were added.
    std::map<int, Bytes> SharerTiles() const {
        std::map<int, Bytes> out;
        for (uint32_t c = 0; c < kScreenColumns; c++)
            for (uint32_t r = 0; r < kScreenRows; r++)
                if (const ImageUpdate* u = sharerBuffer->GetVersion(c, r)) out[int(c * 100 + r)] = u->data;
        return out;
    }

    // The application callbacks are required by the interface but ignored; the tests read the
    // relay's lists and the wires instead.
    void CloseAppSharingIoComplete(AppSharingIo*) override {}
    void AddAppSharingApplication(uint32_t, const char*, const char*, const char*, const char*, const char*,
                                  bool) override {}
    void UpdateAppSharingApplication(uint32_t, const char*, const char*, const char*, const char*,
                                     const char*) override {}
    void RemoveAppSharingApplication(uint32_t) override {}
    void RequestAppSharingControl(uint32_t) override {}
    void MediaIoAppSharingContainerSend(const void*, size_t, uint32_t, void*, bool, uint32_t) override {}

    // Declared first and so destroyed last, since the driver, io, the sink and the pump timer are
    // all built on it.
    std::unique_ptr<IIoMux> mux{IIoMux::Create(0)};
    LoopDriver driver{mux.get()};
    TestInstanceLog log{"conference", ~0ull};
    // Only its address matters: it is the context pointer given to each channel.
    int context = 0;
    std::unique_ptr<AppSharingIo> io;
    // Like a viewer's wire, declared ahead of the channel that holds its address. The same order
    // holds for sharer and sharerBuffer before sharerSink.
    Wire sharerWire;
    bool sharerAcknowledgesInfo = false;
    size_t sharerSeen = 0;
    std::unique_ptr<AppSharingIoChannel> sharerChannel;
    Sharer sharer;
    std::unique_ptr<ScreenBuffer> sharerBuffer;
    std::unique_ptr<ScreenSink> sharerSink;
    std::vector<std::unique_ptr<Viewer>> viewers;
    ITimer pump{mux.get(), this};
};

// With no second channel there is nobody to forward to, yet the relay must still take the session
// and answer the sharer's info messages itself.
TEST_F(ConferenceTest, OneChannelOnlyKeepsThePictureAndAcknowledges) {
    Play([&] {
        OnLoop([&] {
            sharerChannel = Open(&sharerWire, "Relay");
            Share();
        });
        RunUntil([&] { return !io->Relay().Sharing().empty(); });
        OnLoop([&] {
            EXPECT_EQ(io->Relay().Sharing().size(), 1u);
            EXPECT_TRUE(io->Relay().Forwarding().empty());
            SharerSays(m::MakeInfoName(3, 7, m::kInfoAddParticipant, "Sam"));
            // The acknowledgement repeats the sequence 7 and carries the plain session id 3,
            // unlike a session acknowledgement, which adds 128.
            EXPECT_EQ(sharerWire.Of(m::kInfoAck), (std::vector<Bytes>{{m::kInfoAck, 3, 7}}));
        });
    });
}

TEST_F(ConferenceTest, EveryViewerGetsItsOwnSessionAndTheSharersPicture) {
    Viewer* b = nullptr;
    Viewer* c = nullptr;
    Play([&] {
        OnLoop([&] {
            sharerChannel = Open(&sharerWire, "Relay");
            b = &AddViewer();
            Share();
        });
        // a third channel opens during the session
        RunUntil([&] { return !b->sessions.empty(); });
        // This viewer joins after the first one has accepted its session, so it can complete its
        // picture only if the relay still holds the tiles for latecomers.
        OnLoop([&] { c = &AddViewer(); });
        RunUntil([&] { return b->tiles.size() == 6 && c->tiles.size() == 6; });
        OnLoop([&] {
            ASSERT_EQ(b->sessions.size(), 1u);
            ASSERT_EQ(c->sessions.size(), 1u);
            // The relay assigns ids per viewer; a shared id would make their acknowledgements
            // indistinguishable.
            EXPECT_NE(b->sessions[0], c->sessions[0]);
            EXPECT_EQ(b->tiles, SharerTiles());
            EXPECT_EQ(c->tiles, SharerTiles());
            // the announcement carries the sharer's texts
            const Bytes create = b->wire.Of(m::kCreateSession).front();
            EXPECT_NE(std::string(create.begin(), create.end()).find(R"("sender":"Sam")"), std::string::npos);
            // the sharer ends its session: each viewer is told until it acknowledges
            b->answer = false;
            SharerSays({m::kDeleteSession, 3});
            EXPECT_TRUE(io->Relay().Sharing().empty());
            // Both viewers are pending because this check runs in the same loop call as the
            // deletion: the pump has had no turn, and exactly one deletion has gone to each wire.
            EXPECT_EQ(io->Relay().Deleting().size(), 2u);
            EXPECT_EQ(b->wire.Of(m::kDeleteSession), (std::vector<Bytes>{{m::kDeleteSession, b->sessions[0]}}));
            // Acknowledging one viewer's id removes only that entry; the other viewer's deletion
            // stays pending.
            const Bytes ack{m::kDeleteSessionAck, uint8_t(b->sessions[0] + 128)};
            b->channel->SctpRecv(ack.data(), ack.size());
            EXPECT_EQ(io->Relay().Deleting().size(), 1u);
        });
    });
}

TEST_F(ConferenceTest, ViewerNamesAndMouseReachTheSharerOnceConnected) {
    Viewer* b = nullptr;
    Play([&] {
        OnLoop([&] {
            sharerChannel = Open(&sharerWire, "Relay");
            b = &AddViewer();
            // Keeps the pump from accepting the session, so the test can act in the state between
            // announcement and acknowledgement.
            b->answer = false;
            Share();
        });
        RunUntil([&] { return !b->wire.Of(m::kCreateSession).empty(); });
        OnLoop([&] {
            // Taken from byte 1 of the announcement, because sessions stays empty while answer is
            // false.
            const uint8_t id = b->wire.Of(m::kCreateSession).front()[1];
            auto fromViewer = [&](const Bytes& x) { b->channel->SctpRecv(x.data(), x.size()); };
            // Ten bytes: type, session, one 32-bit and two 16-bit values. The viewer writes its
            // session id plus 128, as in its other messages.
            Bytes mouse{m::kRemoteMouse, uint8_t(id + 128)};
            m::Append32(mouse, 77);
            m::Append16(mouse, 10);
            m::Append16(mouse, 20);
            // before the viewer acknowledged the session: its name is kept, its mouse dropped
            fromViewer(m::MakeInfoName(uint8_t(id + 128), 1, m::kInfoAddParticipant, "Vera"));
            fromViewer(mouse);
            // The name is acknowledged at once although it cannot be passed on yet, so the viewer
            // need not repeat it while the relay holds it.
            EXPECT_EQ(b->wire.Of(m::kInfoAck), (std::vector<Bytes>{{m::kInfoAck, id, 1}}));
            EXPECT_TRUE(sharerWire.Of(m::kInfo).empty());
            EXPECT_TRUE(sharerWire.Of(m::kRemoteMouse).empty());
            // Completes the session, which must release the kept name exactly once, readdressed
            // from the viewer's id to the sharer's 131.
            fromViewer({m::kCreateSessionAck, uint8_t(id + 128)});
            const auto infos = sharerWire.Of(m::kInfo);
            ASSERT_EQ(infos.size(), 1u);
            const auto info = m::ReadInfo(infos[0].data(), infos[0].size());
            ASSERT_TRUE(info);
            EXPECT_EQ(info->session, 3 + 128);
            EXPECT_EQ(info->subtype, m::kInfoAddParticipant);
            EXPECT_EQ(m::ReadName(info->data, info->dataLength), "Vera");
            fromViewer(mouse);
            // Only the first two bytes are rebuilt; the eight after them must arrive unchanged.
            // Comparing the whole list also proves that the earlier mouse message was dropped and
            // not just delayed.
            Bytes relayed{m::kRemoteMouse, 3 + 128};
            relayed.insert(relayed.end(), mouse.begin() + 2, mouse.end());
            EXPECT_EQ(sharerWire.Of(m::kRemoteMouse), std::vector<Bytes>{relayed});
            // the sharer gives control to the viewer's participant: the relay forwards it on that channel
            Bytes give;
            m::Append32(give, 77);
            // The participant must match the name this viewer announced, since that is how the
            // relay finds the channel to forward to.
            const std::string who = R"({"participant":"Vera"})";
            give.insert(give.end(), who.begin(), who.end());
            SharerSays(m::MakeInfo(3, 9, m::kInfoGiveControlTo, give.data(), give.size()));
            const auto forwarded = b->wire.Of(m::kInfo);
            ASSERT_EQ(forwarded.size(), 1u);
            EXPECT_EQ(forwarded[0][1], id);
            Bytes part{m::kInfoGiveControlTo};
            part.insert(part.end(), give.begin(), give.end());
            // From byte 4 on, the subtype and its data must be passed through untouched. Byte 1
            // was checked against the viewer's id, and the two bytes between are not compared.
            EXPECT_EQ(Bytes(forwarded[0].begin() + 4, forwarded[0].end()), part);
        });
    });
}

// Neither side acknowledges info messages here: sharerAcknowledgesInfo is off by default and the
// viewer has no infoAckId.
TEST_F(ConferenceTest, RepeatsGiveUpAfterTwenty) {
    Viewer* b = nullptr;
    Play([&] {
        OnLoop([&] {
            sharerChannel = Open(&sharerWire, "Relay");
            b = &AddViewer();
            Share();
        });
        RunUntil([&] { return !b->sessions.empty(); });
        OnLoop([&] {
            const uint8_t id = b->sessions[0];
            // the sharer never acknowledges the viewer's name (T1), the viewer never the control (T2)
            const Bytes add = m::MakeInfoName(uint8_t(id + 128), 1, m::kInfoAddParticipant, "Vera");
            b->channel->SctpRecv(add.data(), add.size());
            Bytes give;
            m::Append32(give, 5);
            const std::string who = R"({"participant":"Vera"})";
            give.insert(give.end(), who.begin(), who.end());
            SharerSays(m::MakeInfo(3, 9, m::kInfoGiveControlTo, give.data(), give.size()));
        });
        // Both timers standing still is the sign that the relay has given up, as no
        // acknowledgement could have stopped them.
        RunUntil([&] {
            return !io->Relay().SharingInfoTimer().IsRunning() && !io->Relay().ForwardingInfoTimer().IsRunning();
        });
        OnLoop([&] {
            // For info messages the first send counts towards the twenty; the deletion below is
            // sent once and then repeated twenty times, which makes 21.
            EXPECT_EQ(sharerWire.Of(m::kInfo).size(), 20u);
            EXPECT_EQ(b->wire.Of(m::kInfo).size(), 20u);
            // the viewer never acknowledges the deletion (T3): the first send and twenty repeats
            SharerSays({m::kDeleteSession, 3});
        });
        // The entry must leave the list after the last repeat even though nobody acknowledged it;
        // otherwise a silent viewer would keep it there for good.
        RunUntil([&] { return io->Relay().Deleting().empty(); });
        OnLoop([&] { EXPECT_EQ(b->wire.Of(m::kDeleteSession).size(), 21u); });
    });
}

// Relayed info messages acknowledged by their receivers are sent once: the viewers' names to the
// sharer, the sharer's give-control and take-control to each viewer, whether it acknowledges as a
// viewer (the id with bit 7 flipped) or as a relay does (bit 7 cleared).
TEST_F(ConferenceTest, AcknowledgedRelayedInfoIsSentOnce) {
    // For a session id 5 the first form answers 133 and the second 5; the relay must accept either
    // as the answer to its message.
    const struct {
        const char* name;
        uint8_t (*ackId)(uint8_t);
    } cases[] = {{"Vera", [](uint8_t id) { return uint8_t(id ^ 128); }},
                 {"Rhea", [](uint8_t id) { return uint8_t(id & 127); }}};
    std::vector<Viewer*> v;
    Play([&] {
        OnLoop([&] {
            sharerChannel = Open(&sharerWire, "Relay");
            for (const auto& c : cases) {
                v.push_back(&AddViewer());
                v.back()->infoAckId = c.ackId;
            }
            // Set before sharing starts, so the first viewer name to reach the sharer is already
            // acknowledged by the pump.
            sharerAcknowledgesInfo = true;
            Share();
        });
        RunUntil([&] { return !v[0]->sessions.empty() && !v[1]->sessions.empty(); });
        OnLoop([&] {
            for (size_t i = 0; i < v.size(); i++) {
                const Bytes add =
                    m::MakeInfoName(uint8_t(v[i]->sessions[0] + 128), 1, m::kInfoAddParticipant, cases[i].name);
                v[i]->channel->SctpRecv(add.data(), add.size());
            }
            // Sequences run on across the cases: 9 and 10 are for Vera, 11 and 12 for Rhea. The
            // name in the data decides which viewer receives them.
            uint8_t sequence = 9;
            for (const auto& c : cases)
                for (uint8_t subtype : {m::kInfoGiveControlTo, m::kInfoTakeControl}) {
                    Bytes give;
                    m::Append32(give, 5);
                    const std::string who = std::string(R"({"participant":")") + c.name + "\"}";
                    give.insert(give.end(), who.begin(), who.end());
                    SharerSays(m::MakeInfo(3, sequence++, subtype, give.data(), give.size()));
                }
        });
        // Both parts are needed. The counts show that the second message went out, which waits for
        // the first to be acknowledged; the stopped timers show that no repeat is still to come.
        RunUntil([&] {
            return v[0]->wire.Of(m::kInfo).size() >= 2 && v[1]->wire.Of(m::kInfo).size() >= 2 &&
                   !io->Relay().SharingInfoTimer().IsRunning() && !io->Relay().ForwardingInfoTimer().IsRunning();
        });
        OnLoop([&] {
            // One message per viewer name. A repeat caused by an unrecognised acknowledgement
            // would raise this count, as it would the count of 2 for each viewer.
            EXPECT_EQ(sharerWire.Of(m::kInfo).size(), 2u);
            for (size_t i = 0; i < v.size(); i++) {
                const auto relayed = v[i]->wire.Of(m::kInfo);
                ASSERT_EQ(relayed.size(), 2u) << cases[i].name;
                EXPECT_EQ(relayed[0][4], m::kInfoGiveControlTo) << cases[i].name;
                EXPECT_EQ(relayed[1][4], m::kInfoTakeControl) << cases[i].name;
            }
        });
    });
}

TEST_F(ConferenceTest, AChannelThatGoesEndsItsSessions) {
    Viewer* b = nullptr;
    Viewer* c = nullptr;
    Play([&] {
        OnLoop([&] {
            sharerChannel = Open(&sharerWire, "Relay");
            b = &AddViewer();
            c = &AddViewer();
            Share();
        });
        RunUntil([&] { return b->sessions.size() == 1 && c->sessions.size() == 1; });
        OnLoop([&] {
            // The viewer must have announced a participant, or the relay would have no departure
            // to report when its channel closes.
            const Bytes add = m::MakeInfoName(uint8_t(b->sessions[0] + 128), 1, m::kInfoAddParticipant, "Vera");
            b->channel->SctpRecv(add.data(), add.size());
            const size_t before = sharerWire.Of(m::kInfo).size();
            ASSERT_EQ(before, 1u);
            // the sharer acknowledges the name (only the head of a queue is outstanding)
            SharerSays({m::kInfoAck, 3, sharerWire.Of(m::kInfo)[0][2]});
            // the viewer's channel goes: the sharer learns the participant left
            viewers.erase(viewers.begin());
            const auto infos = sharerWire.Of(m::kInfo);
            ASSERT_EQ(infos.size(), before + 1);
            EXPECT_EQ(infos.back()[4], m::kInfoRemParticipant);
            EXPECT_EQ(io->Relay().Forwarding().size(), 1u);
            // the sharer's channel goes: the remaining viewer is told to delete the session
            c->answer = false;
            // The sink goes first, so it sends nothing more, and then closing the channel alone
            // has to end the session; no deletion message is sent by hand here.
            sharerSink.reset();
            sharerChannel.reset();
            EXPECT_TRUE(io->Relay().Sharing().empty());
            // The first deletion is sent immediately, and the entry stays in the list because the
            // viewer does not acknowledge it.
            EXPECT_EQ(c->wire.Of(m::kDeleteSession).size(), 1u);
            EXPECT_EQ(io->Relay().Deleting().size(), 1u);
        });
    });
}

} // namespace conference_test
