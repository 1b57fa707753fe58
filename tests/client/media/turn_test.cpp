// The TURN client against a real TURN server (coturn) in a namespace of its own: allocation with
// long-term credentials, relayed data both ways through ChannelData, the refresh cycle on the test
// clock, stale nonces, refusals, retries without an answer, TCP framing and the server's end; and
// the stream framing and channel numbering apart from a server.

#include "client/media/turn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/core/debug.h"
#include "client/media/byte_order.h"
#include "client/media/turn_tcp.h"
#include "client/service/clientsockets.h"
#include "client/service/httpproxy.h"
#include "client/service/socket.h"
#include "tests/client/media/turn_site.h"
#include "tests/support/loop_driver.h"
#include "tests/support/netns.h"
#include "tests/support/peer_process.h"
#include "tests/support/stun_server.h"
#include "tests/support/test_clock.h"
#include "tests/support/tinyproxy_peer.h"

namespace turn_test {

using Bytes = std::vector<uint8_t>;
using media_bytes::read16;
using media_bytes::write16;

using turn_site::CLIENT;
using turn_site::RelayPeer;
using turn_site::RETRANSMIT_MS;
using turn_site::RETRANSMIT_STRETCHED_MS;
using turn_site::Site;
// A loaded machine's coturn may take longer than the default's 500 ms to answer.
constexpr uint32_t RTP_FLAGS = TURN_FLAGS_RTP | TURN_FLAG_STUN_SLOW;

// Port 0 leaves the choice to the kernel at bind, which is why callers that need the number read
// it back with getsockname. The text must be a dotted IPv4 address, since the result of inet_pton
// is not looked at and a name would leave the zeroed address in place.
sockaddr_in v4(const char* address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

IPaddr ip(const char* text) {
    return IPaddr::from_str(text);
}

// The ERROR-CODE of a message as class * 256 + number, 0 without one.
unsigned errorCode(const Bytes& m) {
    // Walks the attributes behind the 20-byte header. Each has a 2-byte type, a 2-byte length and
    // a value; the loop needs the four header bytes to be there before it reads them.
    for (size_t at = STUN_HEADER_SIZE; at + 4 <= m.size();) {
        // The length counts the value without its padding, so it is checked against the end of the
        // message as it stands, before the value is read.
        size_t size = read16(&m[at + 2]);
        if (at + 4 + size > m.size()) break;
        // Byte 6 holds the hundreds in its low three bits and byte 7 the rest as a plain number
        // from 0 to 99. The rest is turned into two hex digits, so the result reads like the
        // decimal code: 4 and 38 give 4 * 256 + 3 * 16 + 8 = 0x438, and 4 and 1 give 0x401.
        // Expected codes must be written in this form too.
        if (read16(&m[at]) == STUN_ATTR_ERROR_CODE && size >= 4)
            return (m[at + 6] & 7u) * 256 + m[at + 7] / 10 * 16 + m[at + 7] % 10;
        // Values are padded to a multiple of four: a value of 5 bytes moves on by 4 + 8 = 12.
        // Stepping by the bare length would read the next type from the middle of the padding.
        at += 4 + ((size + 3) & ~size_t(3));
    }
    return 0;
}

// Looks only at attribute headers, so it finds an attribute whatever its value, even an empty one.
// A length that runs past the end just ends the loop at its next check.
bool hasAttribute(const Bytes& m, uint16_t type) {
    for (size_t at = STUN_HEADER_SIZE; at + 4 <= m.size();) {
        size_t size = read16(&m[at + 2]);
        if (read16(&m[at]) == type) return true;
        at += 4 + ((size + 3) & ~size_t(3));
    }
    return false;
}

class TurnLog : public IInstanceLog {
public:
    // Turns on the TURN log for the client under test. Tests that provoke thousands of messages
    // set logFlags back to 0 on their own instance.
    TurnLog() { logFlags = LOG_TURN; }
    const char* GetAppName() const override { return "test"; }
    const char* GetAppDomain() const override { return "turn"; }
};

// A client's owner: its socket to the server (UDP, or TCP cut into frames), its timer, and
// everything the client did and received.
class Owner : public TurnUser, public UTimer, public UIoContext {
public:
    // The base class holds the credentials, and the client gets this object as its user, so
    // username and password have to be set before a test starts an allocation. A test that wants a
    // refusal passes another password; the user name stays the one the server knows.
    Owner(IIoMux* mux, bool tcp, const char* password = StunServerPeer::TURN_PASSWORD)
        : mux(mux), tcp(tcp), timer(mux, this), turn(&log, this, this) {
        username = StunServerPeer::TURN_USER;
        this->password = password;
        // The socket is bound to the client's address with a port of the kernel's choice, and that
        // port is kept: without NAT the server must report exactly this pair as the mapped
        // address.
        int s = ::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
        sockaddr_in local = v4(CLIENT, 0);
        EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
        socklen_t length = sizeof(local);
        ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length);
        localPort = ntohs(local.sin_port);
        sockaddr_in server = v4(StunServerPeer::SERVER, StunServerPeer::PORT);
        // The connect is made while the socket still blocks, so the TCP connection stands when the
        // constructor returns and a test can start the allocation straight away. Only then is the
        // socket made non-blocking for the loop, where a blocking recv would stall the timers as
        // well.
        if (tcp) {
            EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&server), sizeof(server)), 0);
        }
        ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
        // From here on the loop reports readable data to IoContextNotify. The client under test is
        // told the server's address and port afterwards, and these stay the same even if a test
        // changes sendTo.
        mux->FDRegister(s, this, false);
        turn.server = ip(StunServerPeer::SERVER);
        turn.serverPort = StunServerPeer::PORT;
    }
    // The timer goes first, so that no timeout reaches the client while it is being taken apart.
    // The descriptor may be gone already, because the end of a TCP stream closes it in
    // IoContextNotify.
    ~Owner() override {
        timer.Cancel();
        if (fd >= 0) mux->FDClose(this);
    }

    // Records the message before deciding whether to send it. Tests that count copies therefore
    // see what the client wanted to send, also with mute set or after the connection has closed.
    void TurnSend(void*, const uint8_t* m, size_t n) override {
        sent.emplace_back(m, m + n);
        if (mute || fd < 0) return;
        if (tcp) {
            EXPECT_EQ(::send(fd, m, n, MSG_NOSIGNAL), static_cast<ssize_t>(n));
        } else {
            // The destination comes from sendTo and not from the client's server address, so a
            // test can point the traffic at a silent address or at a scripted server without the
            // client noticing.
            sockaddr_in to = v4(sendTo.c_str(), StunServerPeer::PORT);
            ::sendto(fd, m, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        }
    }
    void TurnTimerStart(void*, unsigned ms) override { timer.Start(ms); }
    void TurnTimerStop(void*) override { timer.Cancel(); }
    void TurnAllocated(void*) override { allocated++; }
    void TurnReleased(void*) override { released++; }
    // Codes are collected in a list instead of overwriting one value, so comparing with a
    // one-element vector also proves that the failure was reported just once.
    void turnFailed(void*, unsigned code, const char* text) override {
        failures.push_back(code);
        failureText = text;
    }
    // Closes the circle of the retry logic: the client asks for a delay through TurnTimerStart,
    // the timer fires here, and the client decides whether to repeat, refresh or give up.
    void TimerOnTimeout(ITimer*) override { turn.TimerOnTimeout(); }

    void IoContextNotify(bool read, bool, int) override {
        // A hangup has to get through even when nothing is readable, since the recv below is what
        // finds out that the stream has ended.
        if (!read && !isHangup) return;
        uint8_t buffer[65536];
        if (!tcp) {
            // Takes datagrams until recv has none left, so one notification can deliver several
            // answers, such as those to both copies of a request.
            for (;;) {
                ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
                if (n <= 0) return;
                Deliver(buffer, static_cast<size_t>(n));
            }
        }
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        // Nothing to read on a non-blocking socket is no end of the stream. Without this check the
        // next test would take the negative result for a lost connection.
        if (n < 0 && errno == EAGAIN) return;
        // Zero is an orderly close by the server and a negative value an error. In both cases the
        // descriptor is closed first and the client told after that, so the client reacts with the
        // connection already gone.
        if (n <= 0) {
            mux->FDClose(this);
            turn.turnTcpShutdown();
            return;
        }
        // A read may end in the middle of a frame or hold several. Bytes pile up in stream, and
        // whatever is left after the loop waits for the next read.
        stream.insert(stream.end(), buffer, buffer + n);
        // A length of 0 means that no whole frame is there yet. With 12 bytes of ChannelData
        // followed by 3 bytes of the next message, one frame is delivered and the 3 bytes stay.
        for (size_t frame; (frame = Turn::frameLength(stream.data(), stream.size())) > 0;) {
            frames.push_back(frame);
            // The frame is copied out and erased before it is delivered, so the handler gets
            // memory of its own and the stream already starts at the next frame.
            Bytes one(stream.begin(), stream.begin() + static_cast<long>(frame));
            stream.erase(stream.begin(), stream.begin() + static_cast<long>(frame));
            Deliver(one.data(), one.size());
        }
    }

    void Deliver(const uint8_t* m, size_t n) {
        // STUN messages begin with two zero bits, hence a first byte below 0x40. They are kept
        // before the client sees them, so Answered also finds answers that the client ignores, for
        // instance one to a second copy.
        if (n >= STUN_HEADER_SIZE && m[0] < 0x40) responses.emplace_back(m, m + n);
        // The sender is given as the configured server whatever the true source was. That is what
        // lets a scripted server on the client's own address pass for it. A true result means the
        // client has dealt with the message.
        if (turn.iceTurnRecv(this, ip(StunServerPeer::SERVER), StunServerPeer::PORT, localPort, ip(CLIENT), m, n))
            return;
        // What the client leaves is taken as ChannelData if its first byte is 0x40 to 0x7F and the
        // stated length fits. Only that length is copied: a TCP frame of 12 bytes with length 5
        // yields 5 characters, and the three bytes of padding are dropped.
        if (n >= 4 && m[0] >= 0x40 && m[0] <= 0x7F && 4u + read16(m + 2) <= n)
            data.push_back({read16(m), std::string(reinterpret_cast<const char*>(m + 4), read16(m + 2))});
    }

    // The requests of a type that were handed over, in order.
    std::vector<Bytes> Sent(uint16_t type) const {
        std::vector<Bytes> out;
        for (const Bytes& m : sent)
            if (m.size() >= STUN_HEADER_SIZE && read16(m.data()) == type) out.push_back(m);
        // The list holds copies, so it is a snapshot: messages sent later do not appear in it, and
        // clearing sent does not touch it.
        return out;
    }
    // ChannelData is told from STUN by the first byte alone, as in Deliver. Repeats count
    // separately, which is how the tests tell a packet sent once from one sent twice.
    size_t ChannelDataSent() const {
        return static_cast<size_t>(
            std::count_if(sent.begin(), sent.end(), [](const Bytes& m) { return m[0] >= 0x40; }));
    }
    // The code is compared in the hex form errorCode returns, and 0 matches an answer without an
    // error. Each stored response has at least a full header, so reading the type stays in bounds.
    bool Answered(uint16_t type, unsigned code) const {
        for (const Bytes& m : responses)
            if (read16(m.data()) == type && errorCode(m) == code) return true;
        return false;
    }

    struct Data {
        uint16_t channel;
        std::string text;
    };

    IIoMux* mux;
    bool tcp;
    TurnLog log;
    ITimer timer;
    Turn turn;
    uint16_t localPort = 0;
    // May differ from the server address that the client holds; only UDP sends use it.
    std::string sendTo = StunServerPeer::SERVER;
    bool mute = false;
    std::vector<Bytes> sent, responses;
    Bytes stream;
    // Lengths of the TCP frames including their padding, so a test can check the padding that data
    // no longer shows.
    std::vector<size_t> frames;
    std::vector<Data> data;
    int allocated = 0, released = 0;
    std::vector<unsigned> failures;
    std::string failureText;
};

TEST(TurnServer, AllocatesWithCredentialsRelaysBothWaysAndRefreshesEveryFiveSeconds) {
    Site site;
    REQUIRE_SITE(site);
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    // Long delays run shortened here: by the same ratio that makes a 5 s refresh take 1.7 s with
    // 3, the 25 brings it to 200 ms. Without it the two refresh cycles below would take ten
    // seconds of real time.
    TestClock clock(mux.get(), 1000, 25);
    clock.Stretch(RETRANSMIT_MS, RETRANSMIT_STRETCHED_MS);
    LoopDriver loop(mux.get());
    Owner rtp(mux.get(), false), rtcp(mux.get(), false);
    RelayPeer peer;
    loop.Play([&] {
        // The client and its owner are used from the loop, so the test touches them inside OnLoop
        // or in an Await condition. Calls that block, such as the peer's Receive, stay outside,
        // since the loop has to go on running for the datagram to arrive.
        loop.OnLoop([&] { rtp.turn.startAllocation(RTP_FLAGS); });
        // Waiting for failure as well as success ends the wait at once when the server refuses;
        // the check on the next line then reports it instead of a timeout.
        ASSERT_TRUE(loop.Await([&] { return rtp.allocated == 1 || !rtp.failures.empty(); }));
        ASSERT_EQ(rtp.allocated, 1);
        loop.OnLoop([&] {
            // the first Allocate twice without credentials (repeated alike while unanswered), after
            // the 401 twice with them under a new id
            std::vector<Bytes> allocates = rtp.Sent(TURN_ALLOCATE_REQUEST);
            // Two copies without credentials and two with them are the fewest possible. A slow
            // answer adds repeats, so the exact number is left open and the index of the first
            // authenticated one is searched for below.
            ASSERT_GE(allocates.size(), 4u);
            EXPECT_EQ(allocates[0], allocates[1]);
            EXPECT_FALSE(hasAttribute(allocates[0], STUN_ATTR_MESSAGE_INTEGRITY));
            EXPECT_TRUE(hasAttribute(allocates[0], TURN_ATTR_EVEN_PORT));
            size_t auth = 0;
            while (auth < allocates.size() && !hasAttribute(allocates[auth], STUN_ATTR_MESSAGE_INTEGRITY)) {
                // Each copy ahead of the credentials must be the very same bytes, transaction id
                // included, for the server to see repeats of one request and not new ones.
                EXPECT_EQ(allocates[auth], allocates[0]);
                auth++;
            }
            // Makes sure that an authenticated request was found and that its second copy exists,
            // before both are read on the following lines.
            ASSERT_LT(auth + 1, allocates.size());
            EXPECT_EQ(allocates[auth], allocates[auth + 1]);
            EXPECT_TRUE(hasAttribute(allocates[auth], STUN_ATTR_USERNAME));
            // The id starts at byte 4 of the header. It must change with the credentials, or a
            // late 401 to the first request could be taken for an answer to the second.
            EXPECT_NE(0, std::memcmp(&allocates[0][4], &allocates[auth][4], STUN_TRANSACTION_ID_SIZE));
            EXPECT_TRUE(rtp.Answered(TURN_ALLOCATE_ERROR, TURN_UNAUTHORIZED));
            EXPECT_EQ(rtp.turn.relayedAddress(), ip(StunServerPeer::SERVER));
            // The EVEN-PORT attribute asked for an even port with the next one held back. The
            // second allocation below claims that one by its token and must land on this port plus
            // one.
            EXPECT_EQ(rtp.turn.relayedPort() % 2, 0);
            // There is no NAT between client and server here, so the server sees the socket's own
            // address and port.
            EXPECT_EQ(rtp.turn.mappedAddress(), ip(CLIENT));
            EXPECT_EQ(rtp.turn.mappedPort(), rtp.localPort);
            EXPECT_EQ(rtp.turn.state(), TURN_ALLOCATED);
            // the RTCP allocation takes the port reserved next to it
            rtcp.turn.setReservationToken(rtp.turn.reservationToken());
            rtcp.turn.startAllocation(TURN_FLAGS_RTCP | TURN_FLAG_STUN_SLOW);
        });
        ASSERT_TRUE(loop.Await([&] { return rtcp.allocated == 1 || !rtcp.failures.empty(); }));
        ASSERT_EQ(rtcp.allocated, 1);
        loop.OnLoop([&] {
            EXPECT_EQ(rtcp.turn.relayedPort(), rtp.turn.relayedPort() + 1);
            EXPECT_TRUE(rtp.turn.bind(peer.Address(), peer.port));
            // bind only starts the exchange: the state is BINDING until the server has answered
            // the ChannelBind, and READY is waited for next.
            EXPECT_EQ(rtp.turn.state(), TURN_BINDING);
        });
        ASSERT_TRUE(loop.Await([&] { return rtp.turn.state() == TURN_READY; }));

        IPaddr relayed;
        uint16_t relayedPort = 0;
        loop.OnLoop([&] {
            relayed = rtp.turn.relayedAddress();
            relayedPort = rtp.turn.relayedPort();
            const std::string out = "to the peer";
            rtp.turn.stunSend(reinterpret_cast<const uint8_t*>(out.data()), out.size(), peer.Address(), peer.port);
        });
        uint16_t from = 0;
        EXPECT_EQ(peer.Receive(&from), "to the peer");
        // The source port proves that the datagram came out of the relay and not straight from the
        // client's socket.
        EXPECT_EQ(from, relayedPort);
        peer.SendTo(relayed, relayedPort, "from the peer");
        ASSERT_TRUE(loop.Await([&] { return !rtp.data.empty(); }));
        loop.OnLoop([&] {
            // The first peer bound gets the first channel number, and the server uses the same
            // number for data on its way back.
            EXPECT_EQ(rtp.data[0].channel, TURN_FIRST_CHANNEL);
            EXPECT_EQ(rtp.data[0].text, "from the peer");
            // over UDP no padding: 4 + 11 bytes
            EXPECT_EQ(rtp.sent.back().size(), 15u);
            // Forgets the ChannelBind that made the channel, so the counts in the next wait cover
            // only messages of the refresh cycles.
            rtp.sent.clear();
        });

        // two refresh cycles: a Refresh without LIFETIME and the channel bound again, each 5 s apart
        ASSERT_TRUE(loop.Await([&] {
            size_t refreshes = 0;
            // Only requests without LIFETIME count as refreshes, because releasing the allocation
            // uses the same request type with that attribute.
            for (const Bytes& m : rtp.Sent(TURN_REFRESH_REQUEST)) refreshes += !hasAttribute(m, TURN_ATTR_LIFETIME);
            return refreshes >= 2 && rtp.Sent(TURN_CHANNEL_BIND_REQUEST).size() >= 2 && rtp.turn.state() == TURN_READY;
        }));
        loop.OnLoop([&] {
            std::vector<unsigned> delays = clock.Delays(&rtp.timer);
            // The clock's record holds the delays the client asked for and not the shortened time
            // they really took, so the 5 s show up as 5000.
            EXPECT_GE(std::count(delays.begin(), delays.end(), 5000u), 3);
            EXPECT_TRUE(rtp.failures.empty());
            rtp.turn.releaseAllocation();
            rtcp.turn.releaseAllocation();
            // The release is not done yet: the client waits for the server's answer, and only
            // TurnReleased together with the idle state below marks the end.
            EXPECT_EQ(rtp.turn.state(), TURN_RELEASING);
        });
        ASSERT_TRUE(loop.Await([&] { return rtp.released == 1 && rtcp.released == 1; }));
        loop.OnLoop([&] {
            std::vector<Bytes> refreshes = rtp.Sent(TURN_REFRESH_REQUEST);
            EXPECT_TRUE(hasAttribute(refreshes.back(), TURN_ATTR_LIFETIME));
            EXPECT_TRUE(rtp.failures.empty());
            EXPECT_EQ(rtp.turn.state(), TURN_IDLE);
        });
    });
}

TEST(TurnServer, StaleNonceIsRenewedAndKeepsTheRelay) {
    // The option makes coturn drop a nonce after one second. With refreshes 1.7 s apart in real
    // time, the nonce is too old by the time the client uses it again.
    Site site({"--stale-nonce=1"});
    REQUIRE_SITE(site);
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    TestClock clock(mux.get(), 1000, 3); // refreshes 1.7 s apart: the server's nonce ages in real time
    clock.Stretch(RETRANSMIT_MS, RETRANSMIT_STRETCHED_MS);
    LoopDriver loop(mux.get());
    Owner rtp(mux.get(), false);
    RelayPeer peer;
    loop.Play([&] {
        loop.OnLoop([&] { rtp.turn.startAllocation(RTP_FLAGS); });
        // The allocation has to succeed before the nonce ages, so what is tested afterwards is a
        // refresh that fails and not the login.
        ASSERT_TRUE(loop.Await([&] { return rtp.allocated == 1 || !rtp.failures.empty(); }));
        ASSERT_EQ(rtp.allocated, 1);
        loop.OnLoop([&] { rtp.turn.bind(peer.Address(), peer.port); });
        IPaddr relayed;
        uint16_t relayedPort = 0;
        loop.OnLoop([&] {
            relayed = rtp.turn.relayedAddress();
            relayedPort = rtp.turn.relayedPort();
        });
        // a refresh meets a stale nonce
        ASSERT_TRUE(loop.Await(
            [&] { return rtp.Answered(TURN_REFRESH_ERROR, TURN_STALE_NONCE) && rtp.turn.state() == TURN_READY; }));
        // The relay's address was read before the stale nonce turned up. Data sent to that same
        // address must still arrive, which shows that the client renewed the nonce and did not
        // allocate anew.
        peer.SendTo(relayed, relayedPort, "still relayed");
        ASSERT_TRUE(loop.Await([&] { return !rtp.data.empty(); }));
        loop.OnLoop([&] {
            EXPECT_EQ(rtp.data.back().text, "still relayed");
            EXPECT_EQ(rtp.turn.relayedPort(), relayedPort);
            EXPECT_TRUE(rtp.failures.empty());
        });
    });
}

TEST(TurnServer, WrongPasswordFailsWithTheServersCode) {
    Site site;
    REQUIRE_SITE(site);
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    TestClock clock(mux.get(), UINT_MAX, 1); // real time but for the repeats
    clock.Stretch(RETRANSMIT_MS, RETRANSMIT_STRETCHED_MS);
    LoopDriver loop(mux.get());
    // Only the password is wrong. The user is known to the server, so the refusal comes from the
    // integrity check.
    Owner rtp(mux.get(), false, "wrong");
    loop.Play([&] {
        loop.OnLoop([&] { rtp.turn.startAllocation(RTP_FLAGS); });
        ASSERT_TRUE(loop.Await([&] { return !rtp.failures.empty(); }));
        loop.OnLoop([&] {
            // The first 401 is the normal request for credentials and must not be reported. Only
            // the one that answers a request with credentials counts as a failure, and it appears
            // once.
            EXPECT_EQ(rtp.failures, std::vector<unsigned>{TURN_UNAUTHORIZED});
            EXPECT_EQ(rtp.failureText, "Unauthorized");
            EXPECT_EQ(rtp.turn.state(), TURN_IDLE);
            EXPECT_EQ(rtp.allocated, 0);
        });
    });
}

// A server that sends every unauthenticated Allocate elsewhere: the client gives up with the code
// within its retry limit instead of asking again for ever.
TEST(TurnServer, EndlessTryAlternateFailsWithinTheRetryLimit) {
    Site site({"--alternate-server=203.0.113.1:3479"});
    REQUIRE_SITE(site);
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    TestClock clock(mux.get(), UINT_MAX, 1); // real time but for the repeats
    clock.Stretch(RETRANSMIT_MS, RETRANSMIT_STRETCHED_MS);
    LoopDriver loop(mux.get());
    Owner rtp(mux.get(), false);
    loop.Play([&] {
        loop.OnLoop([&] { rtp.turn.startAllocation(RTP_FLAGS); });
        ASSERT_TRUE(loop.Await([&] { return !rtp.failures.empty(); }));
        loop.OnLoop([&] {
            EXPECT_EQ(rtp.failures, std::vector<unsigned>{TURN_TRY_ALTERNATE});
            EXPECT_EQ(rtp.failureText, "Try Alternate");
            // The client takes the other server's port from the answer and keeps it for its owner
            // to read, while the allocation itself ends in failure.
            EXPECT_EQ(rtp.turn.alternatePort(), 3479);
            // the first two copies, then two for each resend the answers force or one for each
            // retransmission: at most 19 (the slow limit) of either
            EXPECT_LE(rtp.Sent(TURN_ALLOCATE_REQUEST).size(), 2u + 2 * 19);
        });
    });
}

TEST(TurnServer, AllocationWithoutAnswerFailsAfterFourRetries) {
    // No server is started here, only the namespace with the client's address, so each request
    // stays unanswered and nothing but the timer drives the client.
    struct Case {
        uint32_t flags;
        size_t copies; // two at first, then one per retry
    } cases[] = {{TURN_FLAGS_RTP, 2 + 4}, {TURN_FLAGS_RTP | TURN_FLAG_STUN_SLOW, 2 + 19}};
    for (const Case& c : cases) {
        NetNs ns;
        REQUIRE_NETNS(ns);
        ASSERT_TRUE(ns.AddRoutedLink("m0", std::string(CLIENT) + "/24"));
        std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
        // The repeats are not stretched in this test, since the 100 ms between them are what it
        // checks.
        TestClock clock(mux.get(), 1, 1);
        LoopDriver loop(mux.get());
        Owner rtp(mux.get(), false);
        rtp.sendTo = "198.51.100.9"; // nobody there
        loop.Play([&] {
            loop.OnLoop([&] { rtp.turn.startAllocation(c.flags); });
            ASSERT_TRUE(loop.Await([&] { return !rtp.failures.empty(); }));
            loop.OnLoop([&] {
                // The code is the client's own and not one from a server, as there was no answer
                // to take one from.
                EXPECT_EQ(rtp.failures, std::vector<unsigned>{TURN_FAILED_ALLOCATION});
                EXPECT_EQ(rtp.failureText, "Allocation failed");
                EXPECT_EQ(rtp.Sent(TURN_ALLOCATE_REQUEST).size(), c.copies);
                std::vector<unsigned> delays = clock.Delays(&rtp.timer);
                // The first two copies go out together and share one delay; each later copy starts
                // another. Six copies thus make five delays, 500 ms in all, and the slow case's 21
                // copies make 20 delays, or 2 s.
                EXPECT_EQ(delays, std::vector<unsigned>(c.copies - 1, 100));
            });
        });
    }
}

TEST(TurnServer, HeldPacketGoesOutOnceAllocated) {
    Site site;
    REQUIRE_SITE(site);
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    TestClock clock(mux.get(), UINT_MAX, 1); // real time but for the repeats
    clock.Stretch(RETRANSMIT_MS, RETRANSMIT_STRETCHED_MS);
    LoopDriver loop(mux.get());
    Owner rtp(mux.get(), false);
    RelayPeer peer;
    loop.Play([&] {
        // Allocation and both packets share one call on the loop, so no answer can come in between
        // and both packets meet the first Allocate still waiting.
        loop.OnLoop([&] {
            rtp.turn.startAllocation(RTP_FLAGS);
            // only the last packet is kept while the first Allocate is outstanding
            for (const std::string text : {"first", "second"})
                rtp.turn.stunSend(reinterpret_cast<const uint8_t*>(text.data()), text.size(), peer.Address(),
                                  peer.port);
            // Neither packet may leave yet, as there are no credentials and no channel.
            EXPECT_EQ(rtp.ChannelDataSent(), 0u);
        });
        // The newer packet has replaced the older one. If both had been queued, "first" would
        // arrive here.
        EXPECT_EQ(peer.Receive(), "second");
        // the copy beside the authenticated Allocate may be what reached the peer: the other goes out
        // once the allocation is made and the channel bound
        ASSERT_TRUE(loop.Await([&] {
            // No test code calls bind: handing over a packet for the peer is enough for the client
            // to bind a channel to it.
            return (rtp.allocated > 0 && rtp.turn.isBound(peer.Address(), peer.port)) || !rtp.failures.empty();
        }));
        ASSERT_EQ(rtp.allocated, 1);
        loop.OnLoop([&] {
            // One copy went out beside the authenticated Allocate and one after the channel was
            // bound, so exactly two are expected although the peer may have received either or
            // both.
            EXPECT_EQ(rtp.ChannelDataSent(), 2u);
            EXPECT_EQ(rtp.turn.channelOf(peer.Address(), peer.port), TURN_FIRST_CHANNEL);
        });
    });
}

TEST(TurnServer, ChannelNumberIsHeldForItsPeer) {
    Site site;
    REQUIRE_SITE(site);
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    TestClock clock(mux.get(), UINT_MAX, 1); // real time but for the repeats
    clock.Stretch(RETRANSMIT_MS, RETRANSMIT_STRETCHED_MS);
    LoopDriver loop(mux.get());
    Owner rtp(mux.get(), false);
    uint32_t now = 1000;
    // Gives the client a clock of its own for the age of channel numbers, apart from the one that
    // runs its timers. The test moves now forward inside OnLoop, where the client also reads it.
    rtp.turn.setClock([&now] { return now; });
    RelayPeer a, b, c;
    loop.Play([&] {
        loop.OnLoop([&] { rtp.turn.startAllocation(RTP_FLAGS); });
        ASSERT_TRUE(loop.Await([&] { return rtp.allocated == 1 || !rtp.failures.empty(); }));
        ASSERT_EQ(rtp.allocated, 1);
        loop.OnLoop([&] { rtp.turn.bind(a.Address(), a.port); });
        ASSERT_TRUE(loop.Await([&] { return rtp.turn.state() == TURN_READY; }));
        loop.OnLoop([&] {
            // Time is now 601000 against a binding at 1000, which makes 600 s. The number of the
            // first peer is still held although resetPeers dropped the peer, so the next one gets
            // the following number.
            now += 600000;
            rtp.turn.resetPeers();
            EXPECT_TRUE(rtp.turn.bind(b.Address(), b.port));
            EXPECT_EQ(rtp.turn.channelOf(b.Address(), b.port), TURN_FIRST_CHANNEL + 1);
        });
        ASSERT_TRUE(loop.Await([&] { return rtp.turn.isBound(b.Address(), b.port); }));
        IPaddr relayed;
        uint16_t relayedPort = 0;
        loop.OnLoop([&] {
            relayed = rtp.turn.relayedAddress();
            relayedPort = rtp.turn.relayedPort();
        });
        // The server must know the new channel as well: the data has to come back under the second
        // number, not the first.
        b.SendTo(relayed, relayedPort, "from b");
        ASSERT_TRUE(loop.Await([&] { return !rtp.data.empty(); }));
        loop.OnLoop([&] {
            EXPECT_EQ(rtp.data[0].channel, TURN_FIRST_CHANNEL + 1);
            // 601 s after a's last binding its number is free for another peer
            now += 1001;
            rtp.turn.resetPeers();
            EXPECT_TRUE(rtp.turn.bind(c.Address(), c.port));
            EXPECT_EQ(rtp.turn.channelOf(c.Address(), c.port), TURN_FIRST_CHANNEL);
        });
    });
}

TEST(TurnServer, ChannelNumbersEndAt7FFF) {
    Site site;
    REQUIRE_SITE(site);
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    TestClock clock(mux.get(), UINT_MAX, 1); // real time but for the repeats
    clock.Stretch(RETRANSMIT_MS, RETRANSMIT_STRETCHED_MS);
    LoopDriver loop(mux.get());
    Owner rtp(mux.get(), false);
    // Thousands of peers follow, and logging each would flood the output.
    rtp.log.logFlags = 0;
    loop.Play([&] {
        loop.OnLoop([&] { rtp.turn.startAllocation(RTP_FLAGS); });
        ASSERT_TRUE(loop.Await([&] { return rtp.allocated == 1 || !rtp.failures.empty(); }));
        ASSERT_EQ(rtp.allocated, 1);
        loop.OnLoop([&] {
            // The server is cut off but messages are still recorded. Since everything happens in
            // one call on the loop, no answer and no repeat can disturb the counts.
            rtp.mute = true;
            rtp.sent.clear();
            IPaddr peer = ip("198.51.100.77");
            const uint8_t byte = 1;
            // Each port counts as a peer of its own and takes one number. The 0x4000 ports use up
            // the whole range from 0x4000 to 0x7FFF: port 1 gets the first number, port 0x4000 the
            // last.
            for (uint32_t port = 1; port <= 0x4000; port++)
                rtp.turn.stunSend(&byte, 1, peer, static_cast<uint16_t>(port));
            EXPECT_EQ(rtp.turn.channelOf(peer, 0x4000), TURN_LAST_CHANNEL);
            size_t sent = rtp.sent.size();
            // With the range used up a further peer is turned down. Sending to it must be silent
            // as well, because a packet under a number of another peer would reach the wrong one;
            // the unchanged count of messages shows that.
            EXPECT_FALSE(rtp.turn.bind(peer, 0x4001));
            rtp.turn.stunSend(&byte, 1, peer, 0x4001);
            EXPECT_EQ(rtp.sent.size(), sent);
            rtp.sent.clear();
        });
    });
}

TEST(TurnServer, TcpFramesPaddedChannelDataAndShutdown) {
    // Without UDP the server announces itself by another line, so the TCP form of the ready text
    // is needed for the wait to end.
    Site site({"--no-udp"}, StunServerPeer::TcpReady());
    REQUIRE_SITE(site);
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    TestClock clock(mux.get(), UINT_MAX, 1); // real time but for the repeats
    clock.Stretch(RETRANSMIT_MS, RETRANSMIT_STRETCHED_MS);
    LoopDriver loop(mux.get());
    Owner rtp(mux.get(), true);
    RelayPeer peer;
    loop.Play([&] {
        loop.OnLoop([&] {
            rtp.turn.turnTcpConnecting();
            EXPECT_EQ(rtp.turn.state(), TURN_TCP_CONNECTING);
            // the server's first answer over TCP may take longer than the 500 ms of the default
            rtp.turn.startAllocation(TURN_FLAGS_RTP | TURN_FLAG_STUN_SLOW);
            // one copy over TCP
            EXPECT_EQ(rtp.Sent(TURN_ALLOCATE_REQUEST).size(), 1u);
        });
        ASSERT_TRUE(loop.Await([&] { return rtp.allocated == 1 || !rtp.failures.empty(); }));
        ASSERT_EQ(rtp.allocated, 1);
        loop.OnLoop([&] { rtp.turn.bind(peer.Address(), peer.port); });
        // The ChannelBind goes out in one copy as well, since TCP already repeats what is lost.
        loop.OnLoop([&] { EXPECT_EQ(rtp.Sent(TURN_CHANNEL_BIND_REQUEST).size(), 1u); });
        ASSERT_TRUE(loop.Await([&] { return rtp.turn.state() == TURN_READY; }));
        IPaddr relayed;
        uint16_t relayedPort = 0;
        loop.OnLoop([&] {
            relayed = rtp.turn.relayedAddress();
            relayedPort = rtp.turn.relayedPort();
            const std::string out = "12345";
            rtp.turn.stunSend(reinterpret_cast<const uint8_t*>(out.data()), out.size(), peer.Address(), peer.port);
            EXPECT_EQ(rtp.sent.back().size(), 12u); // 4 + 5, padded to 4
        });
        EXPECT_EQ(peer.Receive(), "12345");
        peer.SendTo(relayed, relayedPort, "abcde");
        ASSERT_TRUE(loop.Await([&] { return !rtp.data.empty(); }));
        loop.OnLoop([&] {
            EXPECT_EQ(rtp.data[0].text, "abcde");
            // The server pads its frames in the same way: 4 + 5 bytes arrive as 12, while the text
            // above has only the five.
            EXPECT_EQ(rtp.frames.back(), 12u);
        });
        // Ending the server closes the connection while the allocation stands. The owner's recv
        // then returns 0 and passes the end on to the client, which reports it as a failure.
        site.server->Kill();
        ASSERT_TRUE(loop.Await([&] { return !rtp.failures.empty(); }));
        loop.OnLoop([&] {
            EXPECT_EQ(rtp.failures, std::vector<unsigned>{TURN_FAILED_SHUTDOWN});
            EXPECT_EQ(rtp.failureText, "Abnormal shutdown");
        });
    });
}

// A client on a TCP path of ours (through a proxy's tunnel or straight to a server).
class PathOwner : public TurnUser, public TurnTcpPathUser, public UTimer {
public:
    // Here the path owns the socket and cuts the frames, and the owner only links the two: the
    // client's messages go to path.Send, the path's frames to the client. The log is handed to
    // both and is therefore declared before them.
    PathOwner(IIoMux* mux, ISocketProvider* tcp)
        : timer(mux, this), turn(&log, this, this), path(mux, tcp, &log, this, false) {
        username = StunServerPeer::TURN_USER;
        password = StunServerPeer::TURN_PASSWORD;
    }
    ~PathOwner() { timer.Cancel(); }

    void TurnSend(void*, const uint8_t* m, size_t n) override { path.Send(m, n); }
    void TurnTimerStart(void*, unsigned ms) override { timer.Start(ms); }
    void TurnTimerStop(void*) override { timer.Cancel(); }
    void TurnAllocated(void*) override { allocated++; }
    void TurnReleased(void*) override { released++; }
    void turnFailed(void*, unsigned code, const char* text) override {
        failures.push_back(code);
        failureText = text;
    }
    void TimerOnTimeout(ITimer*) override { turn.TimerOnTimeout(); }

    // The allocation starts in two steps. The client first learns that a connection is on its way,
    // and sends its Allocate only when the path is open, which through a proxy means after the
    // tunnel was granted.
    void TurnTcpConnected(TurnTcpPath*) override { turn.turnTcpConnecting(); }
    void TurnTcpOpen(TurnTcpPath*) override { turn.startAllocation(TURN_FLAGS_RTP | TURN_FLAG_STUN_SLOW); }
    void TurnTcpFrame(TurnTcpPath*, const uint8_t* m, size_t n) override {
        frames.push_back(n);
        // The local port is given as 0, because the socket belongs to the path. Frames that the
        // client does not consume are unpacked as in Owner::Deliver, without their padding.
        if (turn.iceTurnRecv(this, ip(StunServerPeer::SERVER), StunServerPeer::PORT, 0, ip(CLIENT), m, n)) return;
        if (n >= 4 && m[0] >= 0x40 && m[0] <= 0x7F && 4u + read16(m + 2) <= n)
            data.emplace_back(reinterpret_cast<const char*>(m + 4), read16(m + 2));
    }
    void TurnTcpClosed(TurnTcpPath*) override {
        closed++;
        // The client is told of each close, wanted or not. After a release this reports nothing;
        // with an allocation under way or standing it ends in turnFailed.
        turn.turnTcpShutdown();
    }

    TurnLog log;
    ITimer timer;
    Turn turn;
    TurnTcpPath path;
    int allocated = 0, released = 0, closed = 0;
    std::vector<unsigned> failures;
    std::string failureText;
    std::vector<size_t> frames;
    std::vector<std::string> data;
};

TEST(TurnTcpPath, ThroughAProxysTunnelToTheServer) {
    if (!TinyproxyPeer::Installed()) GTEST_SKIP() << "tinyproxy is not installed";
    Site site({"--no-udp"}, StunServerPeer::TcpReady());
    REQUIRE_SITE(site);
    // The second argument is the port the proxy lets tunnels go to. Here it is the server's port;
    // the next test gives another one to provoke a refusal.
    TinyproxyPeer proxy(CLIENT, StunServerPeer::PORT);
    ASSERT_TRUE(proxy.ready) << proxy.log;
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    LoopDriver loop(mux.get());
    std::unique_ptr<ISocketProvider> tcp(CreateTCPSocketProvider());
    PathOwner owner(mux.get(), tcp.get());
    RelayPeer peer;
    loop.Play([&] {
        loop.OnLoop([&] { owner.path.Connect(proxy.Address(), StunServerPeer::SERVER, StunServerPeer::PORT); });
        ASSERT_TRUE(loop.Await([&] { return owner.allocated == 1 || owner.closed; }));
        // The proxy's own log shows that the connection went through it. A direct connection to
        // the server would pass all the other checks.
        EXPECT_TRUE(proxy.WaitFor("CONNECT 203.0.113.1:3478"));
        loop.OnLoop([&] { owner.turn.bind(peer.Address(), peer.port); });
        ASSERT_TRUE(loop.Await([&] { return owner.turn.state() == TURN_READY; }));
        IPaddr relayed;
        uint16_t relayedPort = 0;
        loop.OnLoop([&] {
            relayed = owner.turn.relayedAddress();
            relayedPort = owner.turn.relayedPort();
            const std::string out = "via the tunnel";
            owner.turn.stunSend(reinterpret_cast<const uint8_t*>(out.data()), out.size(), peer.Address(), peer.port);
        });
        EXPECT_EQ(peer.Receive(), "via the tunnel");
        peer.SendTo(relayed, relayedPort, "back");
        ASSERT_TRUE(loop.Await([&] { return !owner.data.empty(); }));
        loop.OnLoop([&] {
            EXPECT_EQ(owner.data[0], "back");
            owner.turn.releaseAllocation();
        });
        ASSERT_TRUE(loop.Await([&] { return owner.released == 1; }));
        // The path is shut down only after the server has confirmed the release. That order is why
        // the close counts as wanted and failures stays empty.
        loop.OnLoop([&] { owner.path.Shutdown(); });
        ASSERT_TRUE(loop.Await([&] { return owner.closed == 1; }));
        loop.OnLoop([&] { EXPECT_TRUE(owner.failures.empty()); });
    });
}

TEST(TurnTcpPath, AProxyRefusingThePortFailsTheAllocation) {
    if (!TinyproxyPeer::Installed()) GTEST_SKIP() << "tinyproxy is not installed";
    Site site({"--no-udp"}, StunServerPeer::TcpReady());
    REQUIRE_SITE(site);
    TinyproxyPeer proxy(CLIENT, 443);
    ASSERT_TRUE(proxy.ready) << proxy.log;
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    LoopDriver loop(mux.get());
    std::unique_ptr<ISocketProvider> tcp(CreateTCPSocketProvider());
    PathOwner owner(mux.get(), tcp.get());
    loop.Play([&] {
        loop.OnLoop([&] { owner.path.Connect(proxy.Address(), StunServerPeer::SERVER, StunServerPeer::PORT); });
        ASSERT_TRUE(loop.Await([&] { return owner.closed == 1; }));
        loop.OnLoop([&] {
            // The tunnel was refused, so no allocation was made, yet the owner must still hear of
            // a failure; otherwise it would wait for an answer that cannot come.
            EXPECT_EQ(owner.failures, std::vector<unsigned>{TURN_FAILED_SHUTDOWN});
            EXPECT_EQ(owner.failureText, "Abnormal shutdown");
            EXPECT_EQ(owner.allocated, 0);
        });
    });
}

// A peer of ours in the test's namespace that accepts one connection and writes what it is given.
class StreamPeer {
public:
    // The socket listens as soon as the object exists. A client may therefore connect before
    // Accept is called, and the kernel keeps the connection until then.
    StreamPeer() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local = v4(CLIENT, 0);
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        socklen_t length = sizeof(local);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        port = ntohs(local.sin_port);
        ::listen(fd, 1);
    }
    ~StreamPeer() {
        if (conn >= 0) ::close(conn);
        ::close(fd);
    }
    // The poll puts a limit on the wait, so a client that does not connect makes the test fail
    // instead of hanging in accept.
    bool Accept() {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kolt_test::kWaitLimitMs) != 1) return false;
        conn = ::accept(fd, nullptr, nullptr);
        return conn >= 0;
    }
    void Write(const std::string& bytes) {
        EXPECT_EQ(::send(conn, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // True once the other end closed (reading what it wrote before).
    bool ClosedByPeer() {
        for (;;) {
            pollfd p{conn, POLLIN, 0};
            if (::poll(&p, 1, kolt_test::kWaitLimitMs) != 1) return false;
            char c[4096];
            ssize_t n = ::recv(conn, c, sizeof(c), 0);
            if (n == 0) return true;
            // A reset counts as closed too: Linux sends one when a socket is closed with data
            // still unread, which is likely here, as the path gives up in the middle of what it
            // was sent.
            if (n < 0) return errno == ECONNRESET;
        }
    }
    std::string Address() const { return std::string(CLIENT) + ":" + std::to_string(port); }

    int fd, conn = -1;
    uint16_t port = 0;
};

// What cannot fit the 8192-byte buffer ends the path instead of stalling it: a frame's length
// field or a proxy's answer without its end.
TEST(TurnTcpPath, WhatCannotFitTheBufferClosesThePath) {
    struct Case {
        const char* what;
        bool tunnel;
        // The binary cases give the string length of 4 because the header contains zero bytes.
        // Length 0x2328 is 9000, so the frame needs 9004 bytes; 0x2000 is 8192 and needs 8212 with
        // the STUN header. Each case writes 4 + 8188 = 8192 bytes, filling the buffer without
        // completing the frame. The refusal is short and complete, and closes the path because of
        // its status.
        std::string bytes;
    } cases[] = {
        {"ChannelData of 9000 bytes", false, std::string("\x40\x00\x23\x28", 4) + std::string(8188, 'x')},
        {"STUN message of 8212 bytes", false, std::string("\x01\x13\x20\x00", 4) + std::string(8188, 'x')},
        {"proxy answer without its end", true, "HTTP/1.1 200 OK\r\nX: " + std::string(8200, 'x')},
        {"proxy refusal", true, "HTTP/1.1 403 Forbidden\r\n\r\n"},
    };
    NetNs ns;
    REQUIRE_NETNS(ns);
    ASSERT_TRUE(ns.AddRoutedLink("m0", std::string(CLIENT) + "/24"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
        LoopDriver loop(mux.get());
        std::unique_ptr<ISocketProvider> tcp(CreateTCPSocketProvider());
        PathOwner owner(mux.get(), tcp.get());
        owner.log.logFlags = 0;
        StreamPeer server;
        loop.Play([&] {
            loop.OnLoop([&] {
                // With a target the path first asks for a tunnel and reads the peer's bytes as a
                // proxy's answer; without one it reads them as frames from the start.
                if (c.tunnel)
                    owner.path.Connect(server.Address(), StunServerPeer::SERVER, StunServerPeer::PORT);
                else
                    owner.path.Connect(server.Address());
            });
            ASSERT_TRUE(server.Accept());
            server.Write(c.bytes);
            EXPECT_TRUE(server.ClosedByPeer());
            ASSERT_TRUE(loop.Await([&] { return owner.closed == 1; }));
            loop.OnLoop([&] {
                // Nothing of the unfinished input may have been handed on as a frame.
                EXPECT_TRUE(owner.frames.empty());
                EXPECT_EQ(owner.failures, std::vector<unsigned>{TURN_FAILED_SHUTDOWN});
            });
        });
    }
}

TEST(TurnServers, TheTextNamesOneOrTwoServers) {
    struct Case {
        const char* text;
        // Swaps the two entries when there are two: with "a.example,b.example:5000?tcp" the second
        // becomes the server and the first the alternate, each keeping its own port and transport.
        bool preferAlternate;
        // A missing port or a port of 0 becomes 3478, and 0x0d96 is the same number in hex. With
        // one name in the text both entries are equal, so the alternate can be used without asking
        // whether there is one.
        TurnServerEntry server, alternate;
        // Set by the presence of a second entry, not by the first being usable: ",b.example" gives
        // an empty server with port 0 and still true.
        bool second;
    } cases[] = {
        {"turn.example.com", false, {"turn.example.com", 3478, false}, {"turn.example.com", 3478, false}, false},
        {"192.0.2.1:3479?transport=tcp", false, {"192.0.2.1", 3479, true}, {"192.0.2.1", 3479, true}, false},
        {" [2001:db8::1]:0x0d96", false, {"2001:db8::1", 3478, false}, {"2001:db8::1", 3478, false}, false},
        {"a.example:0,b.example:5000?tcp", false, {"a.example", 3478, false}, {"b.example", 5000, true}, true},
        {"a.example,b.example:5000?tcp", true, {"b.example", 5000, true}, {"a.example", 3478, false}, true},
        {",b.example", false, {"", 0, false}, {"b.example", 3478, false}, true},
        {"", false, {"", 0, false}, {"", 0, false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TurnServers s = TurnServers::parse(c.text, c.preferAlternate);
        EXPECT_EQ(s.server.host, c.server.host);
        EXPECT_EQ(s.server.port, c.server.port);
        EXPECT_EQ(s.server.tcp, c.server.tcp);
        EXPECT_EQ(s.alternate.host, c.alternate.host);
        EXPECT_EQ(s.alternate.port, c.alternate.port);
        EXPECT_EQ(s.alternate.tcp, c.alternate.tcp);
        EXPECT_EQ(s.second, c.second);
    }
}

TEST(TurnServers, ProxiesThatCanCarryATunnel) {
    istd::list<HTTPProxy> list;
    // The list mixes what must be passed over with what must be found: the FTP and SOCKS entries
    // cannot serve, an address literal fits only its own IP version, and a host name fits both.
    list.push_back(new HTTPProxy("ftp.example", 21, HTTP_PROXY_TYPE_FTP, nullptr, nullptr));
    list.push_back(new HTTPProxy("2001:db8::8", 3128, HTTP_PROXY_TYPE_HTTP, nullptr, nullptr));
    list.push_back(new HTTPProxy("192.0.2.8", 3128, HTTP_PROXY_TYPE_HTTP, nullptr, nullptr));
    list.push_back(new HTTPProxy("socks.example", 1080, HTTP_PROXY_TYPE_SOCKS, nullptr, nullptr));
    list.push_back(new HTTPProxy("proxy.example", 0, HTTP_PROXY_TYPE_HTTPS, nullptr, nullptr));
    std::vector<std::string> v4, v6;
    // The walk starts with a null pointer, goes on from the proxy returned last and ends at null.
    // Hosts are copied into strings, so they outlive the clearing of the list.
    for (const HTTPProxy* p = turnNextProxy(&list, nullptr, false); p; p = turnNextProxy(&list, p, false))
        v4.push_back(p->host);
    for (const HTTPProxy* p = turnNextProxy(&list, nullptr, true); p; p = turnNextProxy(&list, p, true))
        v6.push_back(p->host);
    EXPECT_EQ(v4, (std::vector<std::string>{"192.0.2.8", "proxy.example"}));
    EXPECT_EQ(v6, (std::vector<std::string>{"2001:db8::8", "proxy.example"}));
    ClearHttpProxies(&list);
    // one tunnel target per server
    EXPECT_EQ(turnConnectRequest("turn.example", 3478),
              "CONNECT turn.example:3478 HTTP/1.1\r\nHost: turn.example:3478\r\nProxy-Connection: keep-alive\r\n\r\n");
    // An IPv6 literal needs brackets, or its last colon could not be told from the one before the
    // port. The 27 characters compared reach just past the port.
    EXPECT_EQ(turnConnectRequest("2001:db8::1", 443).substr(0, 27), "CONNECT [2001:db8::1]:443 H");
}

// Our scripted server (tests/peers/turn_peer.py) beside the client, answering every copy.
struct ScriptedServer {
    // The script listens on the client's own address in the test's namespace, so owners that use
    // it set sendTo to that address. The first line of its output tells that it is listening;
    // before that, requests would be lost.
    explicit ScriptedServer(const char* mode) {
        if (!ns.Ok()) return;
        linked = ns.AddRoutedLink("m0", std::string(CLIENT) + "/24");
        process = std::make_unique<kolt_test::PeerProcess>(
            std::vector<std::string>{"/usr/bin/python3", TURN_PEER_SCRIPT, "--listen", CLIENT, "--port",
                                     std::to_string(StunServerPeer::PORT), "--mode", mode});
        ready = process->ReadLine(60000) == "READY";
    }
    // The transaction ids of the Allocates that carried credentials, in order of appearance.
    static std::vector<Bytes> AuthenticatedIds(const Owner& o) {
        std::vector<Bytes> ids;
        for (const Bytes& m : o.Sent(TURN_ALLOCATE_REQUEST)) {
            if (!hasAttribute(m, STUN_ATTR_MESSAGE_INTEGRITY)) continue;
            // The id is bytes 4 to 19 of the header. Copies of one request share it, so the number
            // of distinct ids is the number of transactions and not of messages.
            Bytes id(m.begin() + 4, m.begin() + 20);
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        }
        return ids;
    }
    // Declared before the process, so the process is ended first and the namespace it runs in goes
    // after it.
    NetNs ns;
    bool linked = false, ready = false;
    std::unique_ptr<kolt_test::PeerProcess> process;
};

// Both copies of the authenticated Allocate get 438: the new nonce goes out once, under a new
// transaction, so the answer to the other copy is not taken for a second time.
TEST(TurnScripted, StaleNonceToTheAllocateRetriesOnceUnderANewTransaction) {
    ScriptedServer server("stale-once");
    REQUIRE_NETNS(server.ns);
    ASSERT_TRUE(server.linked && server.ready);
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    LoopDriver loop(mux.get());
    Owner rtp(mux.get(), false);
    rtp.sendTo = CLIENT;
    loop.Play([&] {
        loop.OnLoop([&] { rtp.turn.startAllocation(RTP_FLAGS); });
        ASSERT_TRUE(loop.Await([&] { return rtp.allocated == 1 || !rtp.failures.empty(); }));
        loop.OnLoop([&] {
            EXPECT_EQ(rtp.allocated, 1);
            EXPECT_TRUE(rtp.failures.empty());
            // One transaction for the attempt that met the stale nonce and one for the retry.
            // Three would mean that the second 438 had started another retry.
            EXPECT_EQ(ScriptedServer::AuthenticatedIds(rtp).size(), 2u);
            size_t stale = 0;
            for (const Bytes& m : rtp.responses) stale += errorCode(m) == TURN_STALE_NONCE;
            EXPECT_GE(stale, 2u); // both copies were answered
        });
    });
}

// A server that finds every nonce stale: the client gives up with the code within its retry limit.
TEST(TurnScripted, EndlessStaleNonceFailsWithinTheRetryLimit) {
    ScriptedServer server("stale-always");
    REQUIRE_NETNS(server.ns);
    ASSERT_TRUE(server.linked && server.ready);
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    LoopDriver loop(mux.get());
    Owner rtp(mux.get(), false);
    rtp.sendTo = CLIENT;
    loop.Play([&] {
        loop.OnLoop([&] { rtp.turn.startAllocation(RTP_FLAGS); });
        ASSERT_TRUE(loop.Await([&] { return !rtp.failures.empty(); }));
        loop.OnLoop([&] {
            EXPECT_EQ(rtp.failures, std::vector<unsigned>{TURN_STALE_NONCE});
            EXPECT_EQ(rtp.failureText, "Stale Nonce");
            // two copies per resend the answers forced, one per retransmission: at most 19 of either
            size_t authenticated = 0;
            // Only requests with credentials are counted, since the opening ones without them
            // belong to an earlier transaction with a limit of its own.
            for (const Bytes& m : rtp.Sent(TURN_ALLOCATE_REQUEST))
                authenticated += hasAttribute(m, STUN_ATTR_MESSAGE_INTEGRITY);
            EXPECT_LE(authenticated, 2u + 2 * 19);
        });
    });
}

// A server that authenticates in threads of its own may answer the ChannelBind sent beside the
// authenticated Allocate before it has made the allocation, or answer it first, and every copy of the
// Allocate gets its own success: whatever the order, the held packet reaches its peer once the channel
// is bound, and the allocation is reported once.
TEST(TurnScripted, HeldPacketReachesItsPeerWhateverOrderTheAnswersTake) {
    struct Case {
        const char* mode;
        // Decides whether a refusal of the ChannelBind must be seen or must be absent, so the test
        // also checks that the script really played the order the case is about.
        bool refusedFirst; // a ChannelBind was refused before the allocation existed
    };
    for (const Case& c :
         {Case{"held-refused", true}, Case{"held-bound-first", false}, Case{"held-allocated-first", false}}) {
        SCOPED_TRACE(c.mode);
        ScriptedServer server(c.mode);
        REQUIRE_NETNS(server.ns);
        ASSERT_TRUE(server.linked && server.ready);
        std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
        LoopDriver loop(mux.get());
        Owner rtp(mux.get(), false);
        rtp.sendTo = CLIENT;
        // The relay is the script on the client's address, so the peer uses that address too
        // instead of the default one.
        RelayPeer peer(CLIENT);
        loop.Play([&] {
            loop.OnLoop([&] {
                rtp.turn.startAllocation(RTP_FLAGS);
                rtp.turn.stunSend(reinterpret_cast<const uint8_t*>("held"), 4, peer.Address(), peer.port);
            });
            EXPECT_EQ(peer.Receive(), "held");
            ASSERT_TRUE(loop.Await([&] {
                return (rtp.allocated > 0 && rtp.turn.isBound(peer.Address(), peer.port)) || !rtp.failures.empty();
            }));
            loop.OnLoop([&] {
                EXPECT_EQ(rtp.allocated, 1);
                EXPECT_TRUE(rtp.failures.empty());
                EXPECT_TRUE(rtp.turn.isBound(peer.Address(), peer.port));
                // 0x400 is the code 400 in the form errorCode gives. A refusal in this order must
                // not end the allocation, only lead to the channel being bound again.
                EXPECT_EQ(rtp.Answered(TURN_CHANNEL_BIND_ERROR, 0x400), c.refusedFirst);
                size_t successes = 0;
                for (const Bytes& m : rtp.responses) successes += read16(m.data()) == TURN_ALLOCATE_SUCCESS;
                // At least two copies of the Allocate were granted, yet allocated is 1 above: the
                // second success must not be reported again.
                EXPECT_GE(successes, 2u);
                // beside the authenticated Allocate, then once the channel is bound
                EXPECT_EQ(rtp.ChannelDataSent(), 2u);
            });
        });
    }
}

TEST(TurnFrames, FrameLengthOfAStream) {
    struct Case {
        Bytes bytes;
        // 0 stands for any input without a whole frame at its start, be it too short or opened by
        // a byte of no known kind such as 0x80. ChannelData of 5 bytes counts as whole only with
        // its padding: 9 bytes give 0, 12 bytes give 12.
        size_t frame;
    } cases[] = {
        {{0x40, 0x00}, 0},                            // under four bytes
        {{0x40, 0x00, 0x00, 0x05, 1, 2, 3, 4, 5}, 0}, // ChannelData still incomplete
        {{0x40, 0x00, 0x00, 0x05, 1, 2, 3, 4, 5, 0, 0, 0}, 12},
        {{0x7F, 0xFF, 0x00, 0x04, 1, 2, 3, 4, 9, 9}, 8}, // already a multiple of four
        {{0x3F, 0xFF, 0x00, 0x00}, 0},                   // a STUN header of 20 bytes not yet whole
        {Bytes(20, 0), 20},                              // a STUN message without attributes
        {{0x80, 0x00, 0x00, 0x00}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Turn::frameLength(c.bytes.data(), c.bytes.size()), c.frame);

    // a STUN response followed by ChannelData of 5 bytes
    uint8_t tid[STUN_TRANSACTION_ID_SIZE];
    IceStun::newTransactionId(tid);
    StunMessage response = Turn::writeRefresh(tid, true, 0, nullptr);
    Bytes stream(response.begin(), response.end());
    Bytes data = {0x40, 0x01, 0x00, 0x05, 'a', 'b', 'c', 'd', 'e', 0, 0, 0};
    stream.insert(stream.end(), data.begin(), data.end());
    // The length of the first frame is also the offset of the second, so an error in it would make
    // the reader lose its place for the rest of the stream.
    size_t first = Turn::frameLength(stream.data(), stream.size());
    EXPECT_EQ(first, response.size());
    EXPECT_EQ(Turn::frameLength(stream.data() + first, stream.size() - first), 12u);
}

// The proxy's answer ends at its empty line however the reads cut it (the search for that line goes
// on where the last read's ended); the frame behind it comes whole, and a refusal closes.
TEST(TurnStream, TheProxyAnswerEndsWhereverTheReadsCutIt) {
    const std::string answer = "HTTP/1.1 200 Connection established\r\nVia: 1.1 proxy\r\n\r\n";
    const Bytes frame = {0x40, 0x01, 0x00, 0x05, 'a', 'b', 'c', 'd', 'e', 0, 0, 0};
    Bytes stream(answer.begin(), answer.end());
    stream.insert(stream.end(), frame.begin(), frame.end());
    for (size_t chunk : {size_t(1), size_t(2), size_t(3), size_t(5), stream.size()}) {
        // Moves the first cut through the whole answer, so the empty line's four characters are
        // split at each possible place, up to the cut just behind them.
        for (size_t first = 0; first <= answer.size(); first++) {
            TurnStream s(true);
            std::vector<Bytes> frames;
            // The frame is copied because the pointer leads into the stream's own buffer, which
            // later reads fill again.
            TurnStream::Frame take = [&frames](const uint8_t* f, size_t length) {
                frames.emplace_back(f, f + length);
                return true;
            };
            int opened = 0;
            // one read of `first` bytes, then reads of `chunk` bytes
            for (size_t at = 0; at < stream.size();) {
                // With first = 3 and chunk = 5 the reads are 3, 5, 5 and so on; first = 0 means
                // chunks from the start. The last read is cut to what is left.
                const size_t n = std::min(at == 0 && first ? first : chunk, stream.size() - at);
                // Bytes are put where Space points and then announced by Received, so Space has to
                // be asked for again before each read.
                std::memcpy(s.Space(), stream.data() + at, n);
                at += n;
                TurnStream::Result r = s.Received(n, take);
                if (r == TurnStream::Opened) {
                    opened++;
                    // The tunnel may be reported open only once the whole answer has been read,
                    // and not at its status line.
                    ASSERT_GE(at, answer.size()) << chunk << " " << first;
                    // Bytes behind the answer may have come with the same read. A call with 0 new
                    // bytes makes the stream look at them; with everything in one read, the frame
                    // would otherwise not be delivered.
                    r = s.Received(0, take);
                }
                ASSERT_NE(r, TurnStream::Closed) << chunk << " " << first;
            }
            EXPECT_EQ(opened, 1) << chunk << " " << first;
            EXPECT_EQ(s.ProxyStatus(), "HTTP/1.1 200 Connection established");
            ASSERT_EQ(frames.size(), 1u) << chunk << " " << first;
            EXPECT_EQ(frames[0], frame);
        }
    }
    // a refusal that comes a byte at a time closes once its empty line is there, not before
    const std::string refusal = "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n";
    TurnStream s(true);
    TurnStream::Frame none = [](const uint8_t*, size_t) { return true; };
    for (size_t i = 0; i < refusal.size(); i++) {
        *s.Space() = static_cast<uint8_t>(refusal[i]);
        // The status is known after the first line, but More is expected up to the last byte but
        // one, so the answer is read to its end before the path closes.
        EXPECT_EQ(s.Received(1, none), i + 1 < refusal.size() ? TurnStream::More : TurnStream::Closed) << i;
    }
    EXPECT_EQ(s.ProxyStatus(), "HTTP/1.0 407 Proxy Authentication Required");
}

TEST(TurnMessages, ChannelBindCarriesThePeerAndReadsBackItsAnswer) {
    uint8_t tid[STUN_TRANSACTION_ID_SIZE];
    IceStun::newTransactionId(tid);
    TurnCredentials c{"user", "realm", "nonce-1", "pw"};
    struct Case {
        const char* peer;
        size_t attribute;
    } cases[] = {{"192.0.2.10", 8}, {"2001:db8::7", 20}};
    for (const Case& k : cases) {
        StunMessage m = Turn::writeChannelBind(tid, 0x4005, ip(k.peer), 40000, &c);
        // Only the first 14 bytes of the id are the caller's. The last two carry the channel
        // number, which the server repeats in its answer, so the answer itself tells which channel
        // it is for.
        EXPECT_EQ(0, std::memcmp(&m[4], tid, 14));
        EXPECT_EQ(read16(&m[18]), 0x4005);
        EXPECT_EQ(read16(&m[2]) + STUN_HEADER_SIZE, m.size());
        // XOR-PEER-ADDRESS after CHANNEL-NUMBER
        EXPECT_EQ(read16(&m[28]), TURN_ATTR_XOR_PEER_ADDRESS);
        // The value is family and port in 4 bytes plus the address: 4 + 4 = 8 for IPv4 and 4 + 16
        // = 20 for IPv6.
        EXPECT_EQ(read16(&m[30]), k.attribute);
        // The port is XORed with the top half of STUN's magic cookie: 40000 is 0x9C40, which
        // becomes 0xBD52.
        EXPECT_EQ(read16(&m[34]), 40000 ^ 0x2112);
    }
    // a success answer with integrity of the long-term key reads back with its channel
    Bytes answer(STUN_HEADER_SIZE);
    write16(answer.data(), TURN_CHANNEL_BIND_SUCCESS);
    std::memcpy(&answer[4], tid, STUN_TRANSACTION_ID_SIZE);
    // Puts the channel into the last two bytes of the id, as a server echoing the request would.
    // The reader must therefore compare only the bytes before them.
    write16(&answer[18], 0x4005);
    StunMessage signed_(answer.begin(), answer.end());
    Turn::appendCredentials(signed_, c);
    TurnResponse r;
    EXPECT_TRUE(Turn::readChannelBindResponse(signed_.data(), signed_.size(), tid, "user", "realm", "pw", &r));
    EXPECT_EQ(r.channel, 0x4005);
    EXPECT_FALSE(r.error);
    // The key is derived from user, realm and password, so another password gives another key and
    // the integrity check fails on an otherwise fitting answer.
    EXPECT_FALSE(Turn::readChannelBindResponse(signed_.data(), signed_.size(), tid, "user", "realm", "other", &r));
    signed_[5] ^= 1; // another transaction
    EXPECT_FALSE(Turn::readChannelBindResponse(signed_.data(), signed_.size(), tid, "user", "realm", "pw", &r));
}

} // namespace turn_test
