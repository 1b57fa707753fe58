// The data channel's association against usrsctp, another SCTP implementation linked into the test
// in its callback mode over memory: both roles, the channel open from either side, messages both
// ways, and loss in either direction. The loop's timers run on the test clock, usrsctp's too.

#include <gtest/gtest.h>
#include <usrsctp.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/core/iomux.h"
#include "client/media/byte_order.h"
#include "client/media/sctp_rtc.h"
#include "tests/client/media/sctp_wire.h"
#include "tests/support/loop_driver.h"
#include "tests/support/test_clock.h"

namespace {

using namespace sctp_wire;

// Declared ahead because usrsctp_once registers it, while its body needs the complete Link type
// and so follows the class.
int usrsctp_output(void* addr, void* buffer, size_t length, uint8_t, uint8_t);

// usrsctp is one stack per process without threads of its own: set up once, driven by the tests.
void usrsctp_once() {
    // The static's initializer runs on the first call alone, so each Link can call this without
    // setting the stack up again. Port 0 means no UDP encapsulation: packets leave through
    // usrsctp_output. ECN, ASCONF and AUTH are switched off before the first socket exists, so no
    // association negotiates them.
    static bool done = [] {
        usrsctp_init_nothreads(0, usrsctp_output, nullptr);
        usrsctp_sysctl_set_sctp_ecn_enable(0);
        usrsctp_sysctl_set_sctp_asconf_enable(0);
        usrsctp_sysctl_set_sctp_auth_enable(0);
        return true;
    }();
    (void)done;
}

// One complete message, either received by usrsctp or waiting in replies to be sent through it.
// The ppid is kept in host byte order; OnReceive and PeerSend convert at the border.
struct PeerMessage {
    uint16_t stream;
    uint32_t ppid;
    Bytes data;
};

// One link: our association (its owner) on one end, a usrsctp socket on the other, the packets
// between them queued and handed over from the loop, a filter on ours towards usrsctp.
class Link : public SctpRtc, public USctpRtc, public UTimer, public UIoExec {
public:
    // rxDrop is the percentage of received packets our side loses on purpose, 0 for none. The
    // usrsctp socket is fully configured and bound here, but neither end starts a handshake; the
    // test chooses the order of PeerListen or PeerConnect and DoSctpHandshake.
    Link(IIoMux* mux, unsigned rxDrop = 0)
        : SctpRtc(this, &log, 0, rxDrop), mux(mux), dataTimer(mux, this), handshakeTimer(mux, this), tick(mux, this) {
        usrsctp_once();
        // With AF_CONN an address is just a pointer. Registering this object makes usrsctp accept
        // it in bind and connect and pass it back as addr to usrsctp_output, which is how a packet
        // finds its Link.
        usrsctp_register_address(this);
        sock = usrsctp_socket(AF_CONN, SOCK_SEQPACKET, IPPROTO_SCTP, &Link::OnReceive, nullptr, 0, this);
        EXPECT_NE(sock, nullptr);
        // Everything runs on one thread, so a blocking connect or send would wait for packets that
        // this same thread has yet to deliver.
        usrsctp_set_non_blocking(sock, 1);
        int on = 1;
        // Without this, Nagle's algorithm could hold back small messages until earlier data is
        // acknowledged.
        usrsctp_setsockopt(sock, IPPROTO_SCTP, SCTP_NODELAY, &on, sizeof(on));
        // Makes usrsctp fill in the sctp_rcvinfo that OnReceive takes the stream and PPID from.
        usrsctp_setsockopt(sock, IPPROTO_SCTP, SCTP_RECVRCVINFO, &on, sizeof(on));
        // 32 MB each way. The receive loss test queues 200 messages of up to 9000 bytes in one go,
        // at most 1.8 MB, and expects no send to be refused.
        int buffer = 32 << 20;
        usrsctp_setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
        usrsctp_setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
        // Retransmission timeouts in milliseconds of usrsctp's own clock, which moves 10 ms with
        // each tick. Short values keep the recovery from losses quick.
        sctp_rtoinfo rto{};
        rto.srto_initial = 200;
        rto.srto_min = 100;
        rto.srto_max = 1000;
        usrsctp_setsockopt(sock, IPPROTO_SCTP, SCTP_RTOINFO, &rto, sizeof(rto));
        // Asks for association changes as notifications, for associations that do not exist yet.
        // The COMM_UP one sets peerUp in OnReceive.
        sctp_event event{};
        event.se_assoc_id = SCTP_FUTURE_ASSOC;
        event.se_type = SCTP_ASSOC_CHANGE;
        event.se_on = 1;
        usrsctp_setsockopt(sock, IPPROTO_SCTP, SCTP_EVENT, &event, sizeof(event));
        // One address serves as usrsctp's own in bind and as ours in connect and send: both ends
        // use port 5000 and the same pointer, and the direction follows from which function hands
        // the packet over.
        address.sconn_family = AF_CONN;
        address.sconn_port = htons(5000);
        address.sconn_addr = this;
        EXPECT_EQ(usrsctp_bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        tick.Start(10);
    }
    ~Link() override {
        // The timers stop first, so no timeout enters either end while the socket is being closed.
        // The loop further down then advances usrsctp by 100 times 100 ms, ten seconds, and
        // whatever it emits meanwhile is only queued and then thrown away.
        tick.Cancel();
        dataTimer.Cancel();
        handshakeTimer.Cancel();
        usrsctp_close(sock);
        usrsctp_deregister_address(this);
        // what usrsctp still holds for this link is released on its clock
        for (int i = 0; i < 100; i++) usrsctp_handle_timers(100);
        outbox.clear();
    }

    // usrsctp waits for our INIT.
    void PeerListen() { EXPECT_EQ(usrsctp_listen(sock, 1), 0); }
    // A non-blocking connect normally returns an error with EINPROGRESS, since the handshake needs
    // packets from us. Ours must already be waiting as the passive side, because the Pump here can
    // deliver the INIT at once.
    void PeerConnect() {
        int r = usrsctp_connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        EXPECT_TRUE(r == 0 || errno == EINPROGRESS) << errno;
        Pump();
    }
    // False when usrsctp's buffer is full.
    bool PeerSend(uint16_t stream, uint32_t ppid, const Bytes& data) {
        // The flags stay zero, so the message goes out ordered and reliable. The PPID is opaque to
        // usrsctp and has to be put in network order here.
        sctp_sndinfo info{};
        info.snd_sid = stream;
        info.snd_ppid = htonl(ppid);
        ssize_t n = usrsctp_sendv(sock, data.data(), data.size(), reinterpret_cast<sockaddr*>(&address), 1, &info,
                                  sizeof(info), SCTP_SENDV_SNDINFO, 0);
        // Delivers what the send produced. When called from within Pump, this returns at once and
        // the outer loop continues with the new packets.
        Pump();
        return n == static_cast<ssize_t>(data.size());
    }
    void PeerOpen(uint16_t stream, const std::string& label) {
        // A DATA_CHANNEL_OPEN: type 3, channel type 0x81 (unordered, limited retransmissions), two
        // bytes of priority and four of reliability parameter, then the lengths of label and
        // protocol. "sharing" gives a label length of 7 and a message of 12 + 7 = 19 bytes.
        Bytes open = {3, 0x81, 0, 0, 0, 0, 0, 0};
        put16(open, static_cast<uint16_t>(label.size()));
        put16(open, 0);
        open.insert(open.end(), label.begin(), label.end());
        EXPECT_TRUE(PeerSend(stream, SCTP_PPID_DCEP, open));
    }
    // value comes back through sctpMessageAcked once the message is acknowledged, which lets a
    // test tell which messages got through.
    void Send(const Bytes& data, uint32_t value) {
        SctpSendMessage(data.data(), data.size(), value);
        Pump();
    }
    // Messages of PPID 53 usrsctp received.
    std::vector<Bytes> PeerBinary() const {
        std::vector<Bytes> out;
        for (const PeerMessage& m : peerMessages)
            if (m.ppid == SCTP_PPID_BINARY) out.push_back(m.data);
        return out;
    }

    // USctpRtc and the owner's part
    void SctpConnectResult(bool failed) override { results.push_back(failed); }
    void sctpSendPacket(const uint8_t* packet, size_t length) override {
        Bytes p(packet, packet + length);
        // Recorded before the drop filter, so sentByUs holds lost packets too.
        sentByUs.push_back(p);
        // Counts our data-timer ticks since the last packet from usrsctp, or since the start if
        // none came. TimerOnTimeout raises dataTicks before it enters SctpRtc, so the tick that
        // sends the heartbeat is included.
        if (Parse(p).Has(SCTP_CHUNK_HEARTBEAT))
            heartbeatTicks.push_back(dataTicks - (receivedAtTick.empty() ? 0 : receivedAtTick.back()));
        if (dropTowardsPeer && dropTowardsPeer(p)) return;
        // Only queued, because SctpRtc is still in the middle of the call that sends. Handing the
        // packet to usrsctp here could bring an answer back into SctpRtc before that call has
        // finished.
        outbox.push_back({true, std::move(p)});
        Post();
    }
    void sctpRecvMessage(const uint8_t* data, size_t length) override { messages.emplace_back(data, data + length); }
    void sctpMessageAcked(uint32_t value) override { acked.push_back(value); }
    void sctpDataTimerStart(unsigned ms) override { dataTimer.Start(ms); }
    void sctpDataTimerStop() override { dataTimer.Cancel(); }
    void sctpHandshakeTimerStart(unsigned ms) override { handshakeTimer.Start(ms); }
    void sctpHandshakeTimerStop() override { handshakeTimer.Cancel(); }

    // Serves all three timers. The tick advances usrsctp by the same 10 ms it is armed for and
    // arms itself again; the other two go to SctpRtc, whose function is named with its class
    // because this override hides it. The Pump at the end delivers whatever any of them sent.
    void TimerOnTimeout(ITimer* timer) override {
        if (timer == &tick) {
            usrsctp_handle_timers(10);
            tick.Start(10);
        } else if (timer == &dataTimer) {
            dataTicks++;
            SctpRtc::TimerOnTimeout(SCTP_TIMER_DATA);
        } else {
            SctpRtc::TimerOnTimeout(SCTP_TIMER_HANDSHAKE);
        }
        Pump();
    }
    void IoExec(void*) override {
        // Cleared before pumping, so a packet queued from here on can ask for another run.
        posted = false;
        Pump();
    }

    // usrsctp's packet for us.
    void FromPeer(const void* buffer, size_t length) {
        const uint8_t* b = static_cast<const uint8_t*>(buffer);
        // Copied, since the buffer is usrsctp's and is not ours to keep after the callback
        // returns.
        outbox.push_back({false, Bytes(b, b + length)});
        Post();
    }

    QuietLog log;
    // Returns true for a packet to lose. Empty means nothing is lost.
    std::function<bool(const Bytes&)> dropTowardsPeer;
    // sentByPeer is filled when a packet is handed to us, ahead of our simulated receive loss, so
    // it includes packets that SctpRtc then drops.
    std::vector<Bytes> sentByUs, sentByPeer;
    std::vector<size_t> receivedAtTick; // our data-timer tick at every packet from usrsctp
    std::vector<size_t> heartbeatTicks; // ticks since the last packet heard, at each heartbeat
    std::vector<Bytes> messages;
    std::vector<uint32_t> acked;
    // One entry for each SctpConnectResult, true for a failed connection.
    std::vector<bool> results;
    std::vector<PeerMessage> peerMessages;
    bool peerUp = false;
    size_t dataTicks = 0;

private:
    struct Packet {
        bool towardsPeer;
        Bytes bytes;
    };

    void Post() {
        // Many packets queued before the loop gets round to us need a single run, as Pump empties
        // the whole queue.
        if (posted) return;
        posted = true;
        mux->SetExec(this, nullptr);
    }
    // Hands the queued packets over, never from inside either end.
    void Pump() {
        // Both ends call back into this class while they handle a packet, and PeerSend pumps as
        // well. The flag turns such nested calls into no-ops, so packets are handled one after
        // another in queue order and neither end is entered recursively from here.
        if (pumping) return;
        pumping = true;
        while (!outbox.empty() || !replies.empty()) {
            if (!outbox.empty()) {
                // Taken out of the queue before delivery, because handling it may append further
                // packets to the same queue.
                Packet p = std::move(outbox.front());
                outbox.pop_front();
                if (p.towardsPeer) {
                    // Runs usrsctp's input at once: OnReceive and usrsctp_output can both be
                    // called before this returns. The last argument is the ECN bits, none here.
                    usrsctp_conninput(this, p.bytes.data(), p.bytes.size(), 0);
                } else {
                    sentByPeer.push_back(p.bytes);
                    receivedAtTick.push_back(dataTicks);
                    SctpRecv(p.bytes.data(), p.bytes.size());
                }
                continue;
            }
            // Replies wait until no packet is left and are sent from here rather than from
            // OnReceive, which runs inside usrsctp.
            PeerMessage reply = std::move(replies.front());
            replies.pop_front();
            PeerSend(reply.stream, reply.ppid, reply.data);
        }
        pumping = false;
    }

    // Called by usrsctp with either a notification or a piece of a message. A large message may
    // come in several pieces, so they are gathered by stream until MSG_EOR marks the last. Null
    // data carries nothing and is ignored.
    static int OnReceive(struct socket*, sctp_sockstore, void* data, size_t length, sctp_rcvinfo info, int flags,
                         void* ulp) {
        Link* link = static_cast<Link*>(ulp);
        if (data) {
            const uint8_t* b = static_cast<const uint8_t*>(data);
            if (flags & MSG_NOTIFICATION) {
                auto* change = static_cast<const sctp_assoc_change*>(data);
                if (change->sac_type == SCTP_ASSOC_CHANGE && change->sac_state == SCTP_COMM_UP) link->peerUp = true;
            } else {
                Bytes& partial = link->partial[info.rcv_sid];
                partial.insert(partial.end(), b, b + length);
                if (flags & MSG_EOR) {
                    uint32_t ppid = ntohl(info.rcv_ppid);
                    link->peerMessages.push_back({info.rcv_sid, ppid, std::move(partial)});
                    // The moved-from buffer is removed, so the next message on this stream starts
                    // empty.
                    link->partial.erase(info.rcv_sid);
                    const Bytes& m = link->peerMessages.back().data;
                    // the channel open is answered as a browser would
                    if (ppid == SCTP_PPID_DCEP && !m.empty() && m[0] == 3)
                        link->replies.push_back({info.rcv_sid, SCTP_PPID_DCEP, Bytes{2}});
                }
            }
            // usrsctp passes ownership of the buffer to the callback, for notifications as well as
            // for data.
            free(data);
        }
        return 1;
    }

    IIoMux* mux;
    ITimer dataTimer, handshakeTimer, tick;
    struct socket* sock = nullptr;
    sockaddr_conn address{};
    std::deque<Packet> outbox;
    // Answers to the peer's channel opens: the single byte 2, DATA_CHANNEL_ACK, on the stream the
    // open came in on.
    std::deque<PeerMessage> replies;
    std::map<uint16_t, Bytes> partial;
    bool posted = false;
    bool pumping = false;
};

int usrsctp_output(void* addr, void* buffer, size_t length, uint8_t, uint8_t) {
    // addr is the pointer the Link registered for itself.
    static_cast<Link*>(addr)->FromPeer(buffer, length);
    return 0;
}

// Reproducible bytes: the same length and seed give the same content, so a test can compute the
// expected message again instead of storing it. Bits 16 to 23 are used because the low bits of
// such a generator repeat after few steps. Seed 1 becomes 1103527590, whose first byte is 0xc6.
Bytes Pattern(size_t length, uint32_t seed) {
    Bytes b(length);
    for (size_t i = 0; i < length; i++) {
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>(seed >> 16);
    }
    return b;
}

// Whether the packet carries a binary DATA chunk.
bool CarriesBinary(const Bytes& p) {
    // In a DATA body the TSN takes bytes 0 to 3, stream and sequence number 4 to 7 and the PPID 8
    // to 11, hence the minimum of 12. The PPID separates user messages from the channel's open and
    // acknowledgement, which are DATA chunks too. Only the first DATA chunk is looked at.
    Parsed parsed = Parse(p);
    const Parsed::Item* d = parsed.Find(SCTP_CHUNK_DATA);
    return d && d->body.size() >= 12 && media_bytes::read32(&d->body[8]) == SCTP_PPID_BINARY;
}

// The parameter is our role: true when our side starts the association and opens the channel,
// false when usrsctp does both.
class SctpUsrsctp : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        mux.reset(IIoMux::Create(0));
        // every timer of 10 ms and more, usrsctp's tick included, runs ten times faster
        clock = std::make_unique<TestClock>(mux.get(), 10, 10);
        driver = std::make_unique<LoopDriver>(mux.get());
    }
    void TearDown() override {
        // Torn down in reverse order of creation: the link's destructor cancels timers on the mux,
        // so the mux has to go last.
        link.reset();
        driver.reset();
        clock.reset();
        mux.reset();
    }

    // Up to the open channel: with ours active, ours opens it; with ours passive, usrsctp does (on
    // stream 1).
    void Open(unsigned rxDrop = 0) {
        // A failed ASSERT leaves just this function, or just the lambda it stands in, so each test
        // checks HasFatalFailure after calling it.
        bool oursActive = GetParam();
        driver->OnLoop([&] {
            link = std::make_unique<Link>(mux.get(), rxDrop);
            // The passive end is made ready first in both roles, so that the INIT finds somebody
            // waiting for it.
            if (oursActive) {
                link->PeerListen();
                link->DoSctpHandshake(false, 5000, 5000);
            } else {
                link->DoSctpHandshake(true, 5000, 5000);
                link->PeerConnect();
            }
        });
        // usrsctp needs an established association before PeerOpen can send on a stream.
        ASSERT_TRUE(driver->Await([&] { return link->peerUp; })) << "usrsctp association up";
        if (!oursActive) driver->OnLoop([&] { link->PeerOpen(1, "sharing"); });
        ASSERT_TRUE(driver->Await([&] { return !link->results.empty(); })) << "channel open";
        driver->OnLoop([&] {
            // Exactly one result, and it is not a failure; a second report would break the
            // comparison.
            EXPECT_EQ(link->results, std::vector<bool>{false});
            EXPECT_TRUE(link->Established());
            ASSERT_FALSE(link->peerMessages.empty());
            const PeerMessage& first = link->peerMessages.front();
            EXPECT_EQ(first.ppid, SCTP_PPID_DCEP);
            if (oursActive) {
                // our open: partially reliable, unordered, no label
                EXPECT_EQ(first.data, (Bytes{3, 0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
                EXPECT_EQ(first.stream, 0);
            } else {
                // With ours passive, the first message usrsctp gets is our acknowledgement of its
                // open, on the same stream 1, and our own messages take that stream from then on.
                EXPECT_EQ(first.data, Bytes{2});
                EXPECT_EQ(first.stream, 1);
                EXPECT_EQ(link->SendStream(), 1);
            }
        });
    }

    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<TestClock> clock;
    std::unique_ptr<LoopDriver> driver;
    std::unique_ptr<Link> link;
};

TEST_P(SctpUsrsctp, MessagesBothWays) {
    // 1075 bytes still fit in one DATA chunk and 1076 need two. 65536 bytes take 60 full chunks,
    // 64500 bytes, and a last one of 1036.
    const std::vector<size_t> sizes = {1, 1075, 1076, 65536};
    driver->Play([&] {
        Open();
        if (HasFatalFailure()) return;
        // The stream of the open channel: 0 when we opened it, 1 when Open had usrsctp do it.
        uint16_t peerStream = GetParam() ? 0 : 1;
        driver->OnLoop([&] {
            // The seeds 0 to 3 here and 50 to 53 for the other direction make the contents differ,
            // so a message that is swapped or echoed fails the comparison.
            for (size_t i = 0; i < sizes.size(); i++) link->Send(Pattern(sizes[i], uint32_t(i)), 100 + uint32_t(i));
            for (size_t i = 0; i < sizes.size(); i++)
                EXPECT_TRUE(link->PeerSend(peerStream, SCTP_PPID_BINARY, Pattern(sizes[i], 50 + uint32_t(i))));
        });
        ASSERT_TRUE(driver->Await([&] {
            return link->PeerBinary().size() == sizes.size() && link->messages.size() == sizes.size() &&
                   link->acked.size() == sizes.size();
        })) << "all messages and acknowledgements";
        driver->OnLoop([&] {
            std::vector<Bytes> got = link->PeerBinary();
            for (size_t i = 0; i < sizes.size(); i++) {
                EXPECT_EQ(got[i], Pattern(sizes[i], uint32_t(i))) << sizes[i];
                EXPECT_EQ(link->messages[i], Pattern(sizes[i], 50 + uint32_t(i))) << sizes[i];
            }
            EXPECT_EQ(link->acked, (std::vector<uint32_t>{100, 101, 102, 103}));
            size_t pieces = 0;
            for (const Bytes& p : link->sentByUs) pieces += CarriesBinary(p);
            // Counts packets rather than bytes: one piece per packet, and no piece sent twice, as
            // a repeat would raise the sum above 65.
            EXPECT_EQ(pieces, 1u + 1u + 2u + 61u);
            for (const Bytes& p : link->sentByPeer) EXPECT_TRUE(Parse(p).checksumGood);
        });
    });
}

// 5 % of our binary DATA is lost on its way: usrsctp reports gaps, we skip the missing pieces'
// messages with FORWARD TSN, and it delivers every message none of whose pieces was lost, in order;
// exactly those are acknowledged to our user.
TEST_P(SctpUsrsctp, LossTowardsPeerSkippedByForwardTsn) {
    const uint32_t count = 200;
    std::vector<std::pair<uint32_t, uint32_t>> ranges; // first and last TSN of each message
    std::set<uint32_t> dropped;
    driver->Play([&] {
        Open();
        if (HasFatalFailure()) return;
        driver->OnLoop([&] {
            uint32_t seed = 7;
            // The filter owns its copy of seed and advances it once per binary packet, which makes
            // the choice of losses repeatable. Packets without binary DATA, such as FORWARD TSN,
            // pass without using up a number.
            link->dropTowardsPeer = [&dropped, seed](const Bytes& p) mutable {
                if (!CarriesBinary(p)) return false;
                seed = seed * 1103515245u + 12345u;
                if ((seed >> 16) % 100 >= 5) return false;
                dropped.insert(media_bytes::read32(&Parse(p).Find(SCTP_CHUNK_DATA)->body[0]));
                return true;
            };
            for (uint32_t i = 0; i < count; i++) {
                // Reading the next TSN before and after the send gives the range the message took.
                // Message 2 has 1955 bytes and so takes two TSNs, first and first + 1.
                uint32_t first = link->NextTsn();
                link->Send(Pattern(1 + (size_t(i) * 977) % 5000, i), i);
                ranges.emplace_back(first, link->NextTsn() - 1);
            }
            // the last message goes through: it makes the gaps before it known
            link->dropTowardsPeer = nullptr;
            link->Send(Pattern(10, 999), count);
        });
        ASSERT_TRUE(driver->Await([&] {
            std::vector<Bytes> got = link->PeerBinary();
            return !got.empty() && got.back() == Pattern(10, 999) && !link->acked.empty() &&
                   link->acked.back() == count;
        })) << "the last message delivered and acknowledged";
        driver->OnLoop([&] {
            std::vector<Bytes> expected;
            std::vector<uint32_t> expectedValues;
            for (uint32_t i = 0; i < count; i++) {
                bool whole = true;
                // Compared with != rather than <, so a range that crosses the wrap of the 32-bit
                // TSN is still walked correctly. One lost piece is enough to rule the message out.
                for (uint32_t t = ranges[i].first; t != ranges[i].second + 1; t++) whole = whole && !dropped.count(t);
                if (!whole) continue;
                expected.push_back(Pattern(1 + (size_t(i) * 977) % 5000, i));
                expectedValues.push_back(i);
            }
            expected.push_back(Pattern(10, 999));
            expectedValues.push_back(count);
            // Guards against a run that proves nothing: 201 messages were sent, so fewer than 200
            // expected ones means at least two were really lost.
            EXPECT_GT(dropped.size(), 5u);
            EXPECT_LT(expected.size(), count);
            EXPECT_EQ(link->PeerBinary(), expected);
            EXPECT_EQ(link->acked, expectedValues);
            size_t forward = 0;
            for (const Bytes& p : link->sentByUs) forward += Parse(p).Has(SCTP_CHUNK_FORWARD_TSN);
            EXPECT_GT(forward, 0u);
        });
    });
}

// 5 % of usrsctp's DATA is lost on our side (our receive loss simulation): usrsctp repeats it and
// every message arrives once, in order.
TEST_P(SctpUsrsctp, LossTowardsUsAllDeliveredOnce) {
    const uint32_t count = 200;
    std::vector<Bytes> sent;
    for (uint32_t i = 0; i < count; i++) sent.push_back(Pattern(1 + (size_t(i) * 1447) % 9000, 300 + i));
    driver->Play([&] {
        Open(5);
        if (HasFatalFailure()) return;
        uint16_t peerStream = GetParam() ? 0 : 1;
        driver->OnLoop([&] {
            for (const Bytes& m : sent) EXPECT_TRUE(link->PeerSend(peerStream, SCTP_PPID_BINARY, m));
        });
        // Waits for at least count, so a message delivered twice shows up in the comparison below
        // instead of hanging the wait.
        ASSERT_TRUE(driver->Await([&] { return link->messages.size() >= count; })) << "all messages";
        driver->OnLoop([&] {
            EXPECT_EQ(link->messages, sent);
            EXPECT_GT(link->RxDropped(), 0u);
        });
    });
}

// Quiet for 126 of our data-timer ticks, we send a heartbeat of our own form; usrsctp answers it.
TEST_P(SctpUsrsctp, HeartbeatAfterIdleTicks) {
    driver->Play([&] {
        Open();
        if (HasFatalFailure()) return;
        // Skips the packets of the handshake. As some were sent by then, from is above 0 and
        // heartbeatAt can use 0 for "none yet".
        size_t from = 0;
        driver->OnLoop([&] { from = link->sentByUs.size(); });
        auto heartbeatAt = [&]() -> size_t {
            for (size_t i = from; i < link->sentByUs.size(); i++)
                if (Parse(link->sentByUs[i]).Has(SCTP_CHUNK_HEARTBEAT)) return i;
            return 0;
        };
        ASSERT_TRUE(driver->Await([&] { return heartbeatAt() != 0; })) << "a heartbeat";
        ASSERT_TRUE(driver->Await([&] {
            for (const Bytes& p : link->sentByPeer)
                if (Parse(p).Has(SCTP_CHUNK_HEARTBEAT_ACK)) return true;
            return false;
        })) << "usrsctp's answer";
        // 12 bytes of common header leave 68 for the heartbeat chunk with its own header.
        driver->OnLoop([&] { EXPECT_EQ(link->sentByUs[heartbeatAt()].size(), 80u); });
    });
    // the heartbeat left at the 126th tick after the last packet heard before it
    ASSERT_GE(link->heartbeatTicks.size(), 1u);
    EXPECT_EQ(link->heartbeatTicks[0], 126u);
}

INSTANTIATE_TEST_SUITE_P(Roles, SctpUsrsctp, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "OursActive" : "OursPassive";
});

} // namespace
