// Media sessions carry plain RTP between real UDP sockets on a test link (198.51.100.1 in a network
// namespace of the test's own): both ways, with the first packet reported once, DTMF as RFC 4733
// telephone events, the coder checks of Connect and the close; and the RTP header reader on its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "client/core/iomux.h"
#include "client/media/media_session.h"
#include "client/media/rtp_packet.h"
#include "tests/support/loop_driver.h"
#include "tests/support/media_netns.h"
#include "tests/support/media_recorder.h"
#include "tests/support/test_clock.h"
#include "tests/support/wait_limit.h"

namespace {

// Runs real media sessions on an event loop and checks what they report and what crosses the test
// link. The fixture holds the loop, its driver and the provider; a test opens sessions, connects
// them, waits on what the recorders collected and closes them, with session calls made on the
// loop. Results arrive later from the loop, so each step waits for the one before. The remote end
// is either a second session or a plain socket whose bytes are compared one by one. The last test
// needs no loop and feeds hand-built packets to the RTP reader.
const std::vector<CodecAssignments> ALL_ASSIGNMENTS = {
    {MEDIA_CODER_G711A, 8}, {MEDIA_CODER_G711U, 0}, {MEDIA_CODER_G722, 9},  {MEDIA_CODER_OPUS_WB, 109},
    {MEDIA_CODER_G729, 18}, {MEDIA_CODER_VP8, 107}, {MEDIA_CODER_H264, 102}};

// The peer's description as signaling would hand it over: its coders, and one candidate on the
// test link at its port.
std::unique_ptr<MediaConfig> remote_of(const MediaConfig& peer, uint16_t port) {
    auto remote = std::make_unique<MediaConfig>(peer);
    IceCandidate c;
    c.address = MediaNetNs::ADDRESS;
    // RTP and RTCP are given the same port, so the candidate describes a peer that multiplexes
    // both on one socket.
    c.rtpPort = c.rtcpPort = port;
    remote->ice->candidates = {c};
    return remote;
}

// A UDP socket of the test on the test link that plays a peer without our code.
class RawPeer {
public:
    // wanted: the port to bind (bound stays false when it is taken), 0 any.
    explicit RawPeer(uint16_t wanted = 0) {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(wanted);
        ::inet_pton(AF_INET, MediaNetNs::ADDRESS, &a.sin_addr);
        // A failed bind is no test failure here: the caller looks at bound and may try another
        // port. With wanted 0 the kernel picks a free port, which getsockname then reveals; after
        // a failed bind the port reads as 0.
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        socklen_t size = sizeof(a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
        port = ntohs(a.sin_port);
    }
    ~RawPeer() { ::close(fd); }
    // The next datagram, or nothing within timeoutMs.
    std::optional<Bytes> Read(int timeoutMs = kolt_test::kWaitLimitMs) {
        pollfd p{fd, POLLIN, 0};
        // poll returns 1 when the socket has something to report, 0 on timeout and -1 on error;
        // the last two both end as "nothing". An empty datagram would still come back as an empty
        // Bytes, not as nullopt.
        if (::poll(&p, 1, timeoutMs) != 1) return std::nullopt;
        uint8_t buffer[2048];
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0) return std::nullopt;
        return bytes(buffer, static_cast<size_t>(n));
    }
    // The datagram leaves from the bound socket, so the receiver sees ADDRESS and this peer's port
    // as its source, the same pair the tests signal to the session.
    void SendTo(uint16_t to, const Bytes& data) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, MediaNetNs::ADDRESS, &a.sin_addr);
        a.sin_port = htons(to);
        ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    int fd;
    // In host byte order, ready to go into a description; SendTo converts its own target port with
    // htons.
    uint16_t port;
    bool bound = false;
};

// Sets only coder, address and port; the payload type and the rest keep the defaults of Codec.
Codec codec_of(uint32_t coder, std::string address = {}, uint32_t port = 0) {
    Codec c;
    c.coder = coder;
    c.address = std::move(address);
    c.port = port;
    return c;
}

// Reads four bytes in network order: 00 00 03 E8 gives 1000. The bytes are widened to uint32_t
// before the shift, because a plain uint8_t would become an int and a value from 0x80 up would be
// shifted into its sign bit. There is no bounds check, so b must hold at least at + 4 bytes.
uint32_t read32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

class RtpMediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the mux and before any socket: test bodies, with their RawPeer sockets,
        // start only after SetUp, and binding to ADDRESS works only where that address exists.
        REQUIRE_MEDIA_NETNS(ns);
        mux.reset(IIoMux::Create(0));
        driver = std::make_unique<LoopDriver>(mux.get());
    }
    void TearDown() override {
        // The driver was built on the raw mux pointer, so it has to go first.
        driver.reset();
        mux.reset();
    }
    // Callers capture locals by reference and read what fn wrote right after the call, as Session
    // does with its media pointer, so they depend on fn having finished when this returns.
    void OnLoop(std::function<void()> fn) { driver->OnLoop(std::move(fn)); }
    bool Await(std::function<bool()> pred) { return driver->Await(std::move(pred)); }

    // A session of the given type initialised on the loop, on any free port.
    // probe: the PBX host whose route makes the channel primary (a description without ICE part
    // reaches only a primary channel).
    std::unique_ptr<IMedia> Session(Recorder* user, int type = MEDIA_TYPE_AUDIO, const char* probe = "") {
        std::unique_ptr<IMedia> media;
        OnLoop([&] {
            media.reset(provider.CreateMedia(mux.get(), user, nullptr, type));
            MediaInitParameters p;
            p.portMin = 1024;
            p.portMax = 65535;
            p.mediaType = type;
            p.assignments = &ALL_ASSIGNMENTS;
            p.proxy = probe;
            media->Initialize(p);
        });
        // An EXPECT and not an ASSERT, since gtest's ASSERT macros need a function returning void.
        // The count must be exactly 1, so each session needs a Recorder of its own that no other
        // session has used.
        EXPECT_TRUE(Await([&] { return user->completed == 1; }));
        return media;
    }
    // The downcast holds for sessions made by MediaProvider, which are Media objects. After a
    // close the port reads 0, so a test that needs it later must fetch it beforehand.
    static uint16_t PortOf(IMedia* media) { return static_cast<Media*>(media)->Port(); }
    // Closes the sessions on the loop and deletes them after their close completed.
    void CloseAll(std::vector<std::pair<std::unique_ptr<IMedia>*, Recorder*>> sessions) {
        // Three separate steps: close all sessions, wait until each recorder saw its completion,
        // then delete. Closing completes from the loop, so deleting in the first step would take
        // the session away before its completion arrives. The sessions come as pointers to the
        // callers' unique_ptrs, so that the callers' own variables end up empty.
        OnLoop([&] {
            for (auto& s : sessions) (*s.first)->Close();
        });
        EXPECT_TRUE(Await([&] {
            for (auto& s : sessions)
                if (s.second->closed != 1) return false;
            return true;
        }));
        OnLoop([&] {
            for (auto& s : sessions) s.first->reset();
        });
    }

    // Declared first and so destroyed last, after the provider, the driver and the mux.
    MediaNetNs ns;
    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<LoopDriver> driver;
    MediaProvider provider;
};

// The description must list the coders in the user's order, with the payload types taken from
// ALL_ASSIGNMENTS: the user's first coder, Opus, comes first with 109, although the table has it
// fourth.
TEST_F(RtpMediaTest, TheLocalDescriptionOffersTheUsersCodersWithTheirPayloadTypes) {
    Recorder audio({MEDIA_CODER_OPUS_WB, MEDIA_CODER_G722, MEDIA_CODER_G711U, MEDIA_CODER_DTMF});
    Recorder video({MEDIA_CODER_VP8, MEDIA_CODER_H264});
    driver->Play([&] {
        std::unique_ptr<IMedia> a = Session(&audio), v = Session(&video, MEDIA_TYPE_VIDEO);
        OnLoop([&] {
            const MediaConfig& c = audio.config;
            ASSERT_EQ(c.codecs.size(), 4u);
            std::vector<std::pair<uint32_t, uint32_t>> got;
            for (const Codec& k : c.codecs) {
                got.emplace_back(k.coder, k.payloadType);
                // The entry was just appended, so size() - 1 is its index: codecs are numbered
                // from 0 in the order of the list.
                EXPECT_EQ(k.number, got.size() - 1);
                EXPECT_EQ(k.port, PortOf(a.get()));
                EXPECT_EQ(k.rate, 0);
            }
            // DTMF has no assignment here: 0
            EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint32_t>>{{26, 109}, {22, 9}, {2, 0}, {19, 0}}));
            // The telephone events' payload type stands in this field of its own, while the DTMF
            // entry in the codec list keeps 0.
            EXPECT_EQ(c.dtmfPayloadType, 101);
            EXPECT_EQ(c.profileLevelId, 0u);
            // 4 and 22 characters are the shortest user fragment and password ICE allows. ICE
            // would also accept '+' and '/', but the check below is narrower and takes letters and
            // digits only.
            EXPECT_EQ(c.ice->userFragment.size(), 4u);
            EXPECT_EQ(c.ice->password.size(), 22u);
            const char* iceChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
            EXPECT_EQ(c.ice->userFragment.find_first_not_of(iceChars), std::string::npos);
            EXPECT_EQ(c.ice->password.find_first_not_of(iceChars), std::string::npos);
            const MediaConfig& w = video.config;
            ASSERT_EQ(w.codecs.size(), 2u);
            EXPECT_EQ(w.codecs[1].payloadType, 102u);
            EXPECT_EQ(w.profileLevelId, 0x428014u);
            EXPECT_EQ(w.packetizationMode, 1u);
            EXPECT_EQ(w.maxBr, 2500u);
            EXPECT_EQ(w.maxFs, 8160u);
            EXPECT_EQ(w.maxMbps, 245000u);
        });
        CloseAll({{&a, &audio}, {&v, &video}});
    });
}

// The two users prefer different coders on purpose, so each direction must settle on its own
// payload type: 8 towards bob and 9 towards alice. That shows at the end of the strings in firsts.
TEST_F(RtpMediaTest, RtpFlowsBothWaysAndTheFirstPacketIsReportedOnce) {
    Recorder alice({MEDIA_CODER_G722, MEDIA_CODER_G711A}), bob({MEDIA_CODER_G711A, MEDIA_CODER_G722});
    driver->Play([&] {
        std::unique_ptr<IMedia> a = Session(&alice), b = Session(&bob);
        OnLoop([&] {
            // each side sends the first of the peer's coders it knows: alice G711A, bob G722
            a->Connect(remote_of(bob.config, PortOf(b.get())), false, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
            auto toAlice = remote_of(alice.config, PortOf(a.get()));
            toAlice->remoteDtmfPayloadType = 101;
            b->Connect(std::move(toAlice), true, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
            // Still inside the loop step that called Connect, so a result seen here would have
            // been delivered from within the call.
            EXPECT_TRUE(alice.results.empty()) << "the result comes from the loop";
        });
        ASSERT_TRUE(Await([&] { return alice.results.size() == 1 && bob.results.size() == 1; }));
        OnLoop([&] {
            EXPECT_EQ(alice.results[0], std::nullopt);
            EXPECT_EQ(bob.results[0], std::nullopt);
            const uint8_t one[] = {1, 2, 3};
            a->RtpSend(one, sizeof(one), 1000, 0, true);
        });
        // Bob must have the first packet before more are sent, so the later checks can rely on
        // packets[0] being the one with timestamp 1000.
        ASSERT_TRUE(Await([&] { return bob.packets.size() == 1; }));
        OnLoop([&] {
            const uint8_t two[] = {4, 5};
            a->RtpSend(two, sizeof(two), 1160, 0, false);
            a->RtpForward(two, sizeof(two), 1480, 2, true); // two packets skipped; the marker as given
            const uint8_t back[] = {9, 9, 9, 9};
            b->RtpSend(back, sizeof(back), 77, 0, false);
        });
        ASSERT_TRUE(Await([&] { return bob.packets.size() == 3 && alice.packets.size() == 1; }));
        OnLoop([&] {
            EXPECT_EQ(bob.packets[0].payload, (Bytes{1, 2, 3}));
            EXPECT_EQ(bob.packets[0].timestamp, 1000u);
            EXPECT_FALSE(bob.packets[0].marker) << "the audio endpoint never sets the marker";
            EXPECT_EQ(bob.packets[0].lostBefore, 0);
            EXPECT_EQ(bob.packets[1].payload, (Bytes{4, 5}));
            EXPECT_FALSE(bob.packets[1].marker);
            EXPECT_EQ(bob.packets[1].lostBefore, 0);
            // The 2 passed to RtpForward arrives as two lost packets, while the two RtpSend
            // packets arrive with 0. The marker differs as well: RtpForward carries it through,
            // RtpSend drops the true it was given for the first packet.
            EXPECT_EQ(bob.packets[2].lostBefore, 2);
            EXPECT_TRUE(bob.packets[2].marker);
            EXPECT_EQ(bob.packets[2].timestamp, 1480u);
            // Comparing with a one-element vector is what proves "once": three packets have
            // arrived by now and only the first left an entry, made of source address, port and
            // payload type.
            EXPECT_EQ(bob.firsts, std::vector<std::string>{std::string(MediaNetNs::ADDRESS) + ":" +
                                                           std::to_string(PortOf(a.get())) + "/8"});
            EXPECT_EQ(alice.packets[0].payload, (Bytes{9, 9, 9, 9}));
            EXPECT_EQ(alice.firsts, std::vector<std::string>{std::string(MediaNetNs::ADDRESS) + ":" +
                                                             std::to_string(PortOf(b.get())) + "/9"});
            a->SendDtmf('7', 101);
        });
        ASSERT_TRUE(Await([&] { return bob.dtmf == "+7-7"; })) << bob.dtmf;
        OnLoop([&] { EXPECT_EQ(bob.packets.size(), 3u) << "telephone events are no audio"; });
        CloseAll({{&a, &alice}, {&b, &bob}});
    });
}

// Checks the event packets byte by byte at a plain socket. Each digit must give six packets: three
// with the running duration, then three with the end bit and the final one. Voice is sent before,
// during and after the events to show that both share one sequence numbering and that voice is
// held back while digits go out.
TEST_F(RtpMediaTest, DtmfGoesOutAsTelephoneEventsOfRfc4733) {
    Recorder alice({MEDIA_CODER_G711U});
    RawPeer peer;
    TestClock clock(mux.get(), 10, 10, 100);
    driver->Play([&] {
        std::unique_ptr<IMedia> a = Session(&alice, MEDIA_TYPE_AUDIO, "198.51.100.7");
        OnLoop([&] {
            // The description names the peer by address and port and adds no ICE candidate, which
            // is why the session above was opened with a probe host.
            MediaConfig desc;
            desc.codecs.push_back(codec_of(MEDIA_CODER_G711U, MediaNetNs::ADDRESS, peer.port));
            desc.address = MediaNetNs::ADDRESS;
            desc.port = peer.port;
            desc.remoteDtmfPayloadType = 101;
            a->SendDtmf('5', 101); // nothing is connected yet: dropped
            a->Connect(std::make_unique<MediaConfig>(desc), false, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
        });
        ASSERT_TRUE(Await([&] { return alice.results.size() == 1; }));
        OnLoop([&] {
            ASSERT_EQ(alice.results[0], std::nullopt);
            const uint8_t voice[] = {0xFF};
            a->RtpSend(voice, 1, 1000, 0, false); // measures the timestamp offset
            a->SendDtmf('x', 101);                // no DTMF digit
            a->SendDtmf('5', 101);
            a->SendDtmf('#', 101);
            a->RtpSend(voice, 1, 2000, 0, false); // inside the event: not sent
        });
        std::optional<Bytes> before = peer.Read();
        ASSERT_TRUE(before);
        // 12 bytes of RTP header and the single voice byte.
        EXPECT_EQ(before->size(), 13u);
        std::vector<Bytes> got;
        // Two digits of six packets each. The 'x' and the digit sent before Connect must leave
        // nothing here, or the comparisons below would be shifted.
        for (int i = 0; i < 12; i++) {
            std::optional<Bytes> p = peer.Read();
            ASSERT_TRUE(p) << "packet " << i;
            got.push_back(*p);
        }
        uint32_t ssrc = read32(got[0], 8);
        uint16_t seq = static_cast<uint16_t>(got[0][2] << 8 | got[0][3]);
        uint32_t first = read32(got[0], 4);
        // Builds the packet expected at position i, where i % 6 is the place within its event. For
        // i = 6 the second byte is 0x80 | 101 = 0xE5, as the marker opens each event; for i = 9 it
        // is 101, the end bit is set and the duration is 1040, bytes 04 10. The sequence number is
        // cut to 16 bits so that it wraps as on the wire: 65534 + 3 gives 1.
        auto expect = [&](int i, uint8_t event, uint32_t timestamp) {
            int step = i % 6;
            uint16_t s = static_cast<uint16_t>(seq + i);
            // At the 8000 Hz clock of G.711 these are 120 and 130 ms. They are fixed values and
            // not the time elapsed, since packets sent 20 ms apart carry the same duration.
            uint16_t duration = step < 3 ? 960 : 1040;
            Bytes want = {0x80,
                          static_cast<uint8_t>((step == 0 ? 0x80 : 0) | 101),
                          static_cast<uint8_t>(s >> 8),
                          static_cast<uint8_t>(s),
                          static_cast<uint8_t>(timestamp >> 24),
                          static_cast<uint8_t>(timestamp >> 16),
                          static_cast<uint8_t>(timestamp >> 8),
                          static_cast<uint8_t>(timestamp),
                          static_cast<uint8_t>(ssrc >> 24),
                          static_cast<uint8_t>(ssrc >> 16),
                          static_cast<uint8_t>(ssrc >> 8),
                          static_cast<uint8_t>(ssrc),
                          event,
                          static_cast<uint8_t>(step >= 3 ? 0x80 : 0),
                          static_cast<uint8_t>(duration >> 8),
                          static_cast<uint8_t>(duration)};
            EXPECT_EQ(got[static_cast<size_t>(i)], want) << "packet " << i;
        };
        for (int i = 0; i < 6; i++) expect(i, 5, first);
        // the event's timestamp is the voice clock's: the voice packet's plus the time since it
        EXPECT_LT(first - 1000u, 8000u);
        // The voice packet took the number just before the first event packet. The cast keeps this
        // true across the wrap, where seq 0 follows 65535.
        EXPECT_EQ(static_cast<uint16_t>((*before)[2] << 8 | (*before)[3]), static_cast<uint16_t>(seq - 1));
        // the next event has a timestamp of its own, later
        uint32_t second = read32(got[6], 4);
        // The difference is read as signed so that "later" survives a wrap of the 32-bit
        // timestamp: from 0xFFFFFFF0 to 0x10 it is +32, though the plain number got smaller.
        EXPECT_GT(static_cast<int32_t>(second - first), 0);
        for (int i = 6; i < 12; i++) expect(i, 11, second);
        // The last end packet is followed by one more 20 ms delay before the event is removed.
        // Voice sent earlier would still fall inside the event and be dropped, and the read below
        // would find nothing.
        ASSERT_TRUE(Await([&] { return !static_cast<Media*>(a.get())->SendingDtmf(); }));
        OnLoop([&] {
            const uint8_t voice[] = {0x7F, 0x7F};
            a->RtpSend(voice, 2, 20000, 0, false);
        });
        std::optional<Bytes> after = peer.Read();
        ASSERT_TRUE(after);
        EXPECT_EQ((*after)[1], 0) << "voice again, payload type 0";
        // Twelve event packets lie between, so the voice dropped during the event used up no
        // sequence number.
        EXPECT_EQ(static_cast<uint16_t>((*after)[2] << 8 | (*after)[3]), static_cast<uint16_t>(seq + 12));
        // 12 + 2 bytes. The payload has two bytes so that this packet can't be confused with the
        // one-byte voice that was to be held back.
        EXPECT_EQ(after->size(), 14u);
        OnLoop([&] {
            // 20, 20 and 40 ms after the start packets, 20 after each end packet; the next event's first
            // packet goes with the first one's removal
            EXPECT_EQ(clock.DelaysWithin(20, 40),
                      (std::vector<unsigned>{20, 20, 40, 20, 20, 20, 20, 20, 40, 20, 20, 20}));
        });
        CloseAll({{&a, &alice}});
    });
}

// A peer without ICE signals its RTP address; its RTCP is at the next port, or at the RTP port when
// it multiplexes ("audio_rtcp_mux"): its receiver reports reach the user as statistics and our
// sender reports reach it there.
TEST_F(RtpMediaTest, WithoutIceRtcpTravelsAtTheSignalledRtcpAddress) {
    TestClock clock(mux.get(), 1000, 50, 6000);
    driver->Play([&] {
        for (bool rtcpMux : {false, true}) {
            SCOPED_TRACE(rtcpMux ? "multiplexed" : "on the next port");
            Recorder alice({MEDIA_CODER_G711U});
            // the peer's RTP socket and, without multiplexing, its RTCP socket on the next port
            std::unique_ptr<RawPeer> rtp, rtcp;
            // The kernel picks the RTP port, so its neighbour may be taken. With RTP on 40000 the
            // second socket asks for 40001, and if that fails both are given up and a new pair is
            // tried, up to 20 times. The new RTP socket is made before the old one closes, so it
            // can't get the same port again. When multiplexing, one socket is enough and the loop
            // ends at once.
            for (int tries = 0; tries < 20 && !rtcp; tries++) {
                rtp = std::make_unique<RawPeer>();
                if (rtcpMux) break;
                auto next = std::make_unique<RawPeer>(static_cast<uint16_t>(rtp->port + 1));
                if (next->bound) rtcp = std::move(next);
            }
            ASSERT_TRUE(rtcpMux || rtcp) << "no two ports in a row";
            RawPeer& peerRtcp = rtcpMux ? *rtp : *rtcp;
            {
                std::unique_ptr<IMedia> a = Session(&alice, MEDIA_TYPE_AUDIO, "198.51.100.7");
                OnLoop([&] {
                    MediaConfig desc;
                    desc.codecs.push_back(codec_of(MEDIA_CODER_G711U, MediaNetNs::ADDRESS, rtp->port));
                    desc.address = MediaNetNs::ADDRESS;
                    desc.port = rtp->port;
                    desc.rtcpMux = rtcpMux;
                    a->Connect(std::make_unique<MediaConfig>(desc), false, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
                });
                ASSERT_TRUE(Await([&] { return alice.results.size() == 1; }));
                const uint16_t ours = PortOf(a.get());
                // one RTP packet of the peer's stream, then a receiver report about ours: 3 lost
                Bytes packet = {0x80, 0, 0, 1, 0, 0, 0, 160, 0x11, 0x22, 0x33, 0x44, 0xFF};
                rtp->SendTo(ours, packet);
                ASSERT_TRUE(Await([&] { return alice.packets.size() == 1; }));
                // A receiver report of 32 bytes: an 8-byte header and one 24-byte block. 0x81 is
                // version 2 with one block, 201 the packet type, and the length 7 counts 32-bit
                // words less one (32 / 4 - 1). Bytes 4 to 7 repeat the SSRC of the RTP packet sent
                // above, and byte 15 is the low byte of the block's 24-bit count of lost packets.
                Bytes report(32, 0);
                report[0] = 0x81;
                report[1] = 201;
                report[3] = 7;
                report[4] = 0x11, report[5] = 0x22, report[6] = 0x33, report[7] = 0x44;
                report[15] = 3;
                // The session's own side follows the same rule as the peer's: RTCP goes to its RTP
                // port when multiplexed, otherwise to the port after it.
                peerRtcp.SendTo(static_cast<uint16_t>(rtcpMux ? ours : ours + 1), report);
                ASSERT_TRUE(Await([&] {
                    for (const RtcpStatistics& r : alice.statistics)
                        if (r.remote && r.lost == 3) return true;
                    return false;
                })) << "the peer's report was taken";
                // our sender report comes to the peer's RTCP address
                bool report200 = false;
                // Other datagrams may arrive first, so up to 50 are read until one has packet type
                // 200, a sender report. The size is checked before the type byte is read, because
                // a datagram may be shorter than a header.
                for (int i = 0; i < 50 && !report200; i++) {
                    std::optional<Bytes> d = peerRtcp.Read();
                    ASSERT_TRUE(d) << "no sender report";
                    report200 = d->size() >= 8 && (*d)[1] == 200;
                }
                EXPECT_TRUE(report200);
                CloseAll({{&a, &alice}});
            }
        }
    });
}

// Goes through the ways Connect can fail because of the description alone. Each case gets a new
// user and session, and the failure must come as one result through the loop, not from the call
// itself.
TEST_F(RtpMediaTest, ConnectFailsWithoutACommonCoder) {
    struct Case {
        const char* name;
        int type;
        std::vector<uint32_t> remoteCoders;
        bool noDescription;
        const char* address;
        const char* result;
        // 0 means that no event is expected, only the result; text and source are compared only
        // when it is not 0.
        uint32_t code;
        const char* text;
        const char* source;
    };
    const std::vector<Case> cases = {
        {"no description", MEDIA_TYPE_AUDIO, {}, true, MediaNetNs::ADDRESS, "NoRemoteConfig", 0, "", ""},
        {"no coders",
         MEDIA_TYPE_AUDIO,
         {},
         false,
         MediaNetNs::ADDRESS,
         "NoCoder",
         0x5000b,
         "No Media Codec found",
         "Audio"},
        {"no coders, video",
         MEDIA_TYPE_VIDEO,
         {},
         false,
         MediaNetNs::ADDRESS,
         "NoCoder",
         0x5000b,
         "No Media Codec found",
         "Video"},
        {"other coders",
         MEDIA_TYPE_AUDIO,
         {MEDIA_CODER_G729, MEDIA_CODER_DTMF},
         false,
         MediaNetNs::ADDRESS,
         "UnknownCoder",
         0x5000c,
         "No suitable Media Codec found",
         "Audio"},
        // an offered coder, but a description without ICE part reaches only a primary channel
        {"telephone events only",
         MEDIA_TYPE_AUDIO,
         {MEDIA_CODER_DTMF},
         false,
         MediaNetNs::ADDRESS,
         "NotReachable",
         0,
         "",
         ""},
        {"no IPv4 address", MEDIA_TYPE_AUDIO, {MEDIA_CODER_G711A}, false, "::1", "NotReachable", 0, "", ""},
    };
    driver->Play([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Recorder user({MEDIA_CODER_G711A, MEDIA_CODER_DTMF});
            std::unique_ptr<IMedia> m = Session(&user, c.type);
            OnLoop([&] {
                std::unique_ptr<MediaConfig> remote;
                // Without a description remote stays null, and Connect is given the null pointer.
                if (!c.noDescription) {
                    remote = std::make_unique<MediaConfig>();
                    remote->address = c.address;
                    remote->port = 4000;
                    for (uint32_t coder : c.remoteCoders) remote->codecs.push_back(codec_of(coder));
                }
                m->Connect(std::move(remote), false, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
            });
            ASSERT_TRUE(Await([&] { return user.results.size() == 1; }));
            OnLoop([&] {
                EXPECT_EQ(user.results[0], std::optional<std::string>(c.result));
                if (c.code) {
                    // each channel tells (video has one on the loopback too), then one result
                    size_t channels = static_cast<Media*>(m.get())->Channels().size();
                    EXPECT_EQ(channels, c.type == MEDIA_TYPE_AUDIO ? 1u : 2u);
                    ASSERT_EQ(user.events.size(), channels);
                    for (const Recorder::Event& e : user.events) {
                        EXPECT_EQ(e.kind, MEDIA_EVENT_ERROR);
                        EXPECT_EQ(e.code, c.code);
                        EXPECT_EQ(e.text, c.text);
                        EXPECT_EQ(e.source, c.source);
                    }
                    // The recorder notes the order of its calls, so this shows that the error
                    // events came before the result.
                    EXPECT_EQ(user.order.back(), "result");
                } else {
                    EXPECT_TRUE(user.events.empty());
                }
                EXPECT_FALSE(static_cast<Media*>(m.get())->Connected());
            });
            CloseAll({{&m, &user}});
        }
    });
}

TEST_F(RtpMediaTest, CloseEndsWithOneCloseCompleteAndNothingAfter) {
    Recorder alice({MEDIA_CODER_G711A});
    RawPeer peer;
    driver->Play([&] {
        std::unique_ptr<IMedia> a = Session(&alice);
        // Fetched now because the session gives 0 once it is closed, and the packet sent to the
        // old port below needs it.
        uint16_t port = PortOf(a.get());
        OnLoop([&] {
            a->Connect(remote_of(alice.config, peer.port), false, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
            a->Close(); // before the connect result was delivered
            a->Close();
            // Neither of the two Close calls may report from within; together they must lead to
            // exactly one completion.
            EXPECT_EQ(alice.closed, 0) << "the close completes from the loop";
            const uint8_t voice[] = {1};
            // Both calls reach a session that is already closing and must have no effect, which
            // the silent peer below confirms.
            a->RtpSend(voice, 1, 1, 0, false);
            a->SendDtmf('1', 101);
        });
        ASSERT_TRUE(Await([&] { return alice.closed == 1; }));
        // A well-formed packet, version 2 with payload type 8 (the session's G711A) and one
        // payload byte, so its absence from alice.packets is not due to a bad format.
        Bytes rtp(13, 0);
        rtp[0] = 0x80;
        rtp[1] = 8;
        peer.SendTo(port, rtp);
        // Silence is the expected outcome, so the full wait is spent on each passing run; hence
        // 100 ms and not the default limit.
        EXPECT_FALSE(peer.Read(100)) << "nothing is sent after the close";
        OnLoop([&] {
            EXPECT_EQ(alice.closed, 1);
            EXPECT_TRUE(alice.results.empty()) << "no result after the close";
            EXPECT_TRUE(alice.packets.empty());
            EXPECT_EQ(PortOf(a.get()), 0);
            a.reset();
        });
    });
}

TEST(RtpPacket, ReaderTakesVersionTwoAndSkipsWhatPrecedesAndFollowsThePayload) {
    struct Case {
        const char* name;
        Bytes data;
        bool ok;
        Bytes payload;
    };
    // The fixed 12-byte header: 0x88 is the marker with payload type 8, then sequence 0x1234,
    // timestamp 0x3E8 = 1000 and the SSRC.
    Bytes head = {0x80, 0x88, 0x12, 0x34, 0, 0, 0x03, 0xE8, 0xDE, 0xAD, 0xBE, 0xEF};
    // Only the first byte is replaced, the one with version, padding bit, extension bit and CSRC
    // count. The other header fields stay the same in each case, so one set of checks fits all
    // accepted packets.
    auto with = [&](uint8_t first, Bytes rest) {
        Bytes b = head;
        b[0] = first;
        b.insert(b.end(), rest.begin(), rest.end());
        return b;
    };
    // 0x82 announces two CSRCs, so 8 bytes are skipped and 7 is left. 0x90 announces an extension
    // whose length counts words after its own 4 bytes: with 1, 4 + 4 bytes are skipped; with 2,
    // the data ends too early. 0xA0 announces padding whose last byte counts itself: 3 cuts 7 8 0
    // 0 3 down to 7 8, 2 leaves an empty but valid payload, while 0 and a count above the
    // payload's size are refused.
    const std::vector<Case> cases = {
        {"plain", with(0x80, {7, 8}), true, {7, 8}},
        {"empty payload", with(0x80, {}), true, {}},
        {"short", Bytes(head.begin(), head.begin() + 11), false, {}},
        {"version 1", with(0x40, {7}), false, {}},
        {"two CSRCs", with(0x82, {0, 0, 0, 1, 0, 0, 0, 2, 7}), true, {7}},
        {"CSRCs beyond the end", with(0x83, {0, 0, 0, 1, 0, 0, 0, 2}), false, {}},
        {"extension of one word", with(0x90, {0xBE, 0xDE, 0, 1, 1, 2, 3, 4, 7}), true, {7}},
        {"extension beyond the end", with(0x90, {0xBE, 0xDE, 0, 2, 1, 2, 3, 4}), false, {}},
        {"padding", with(0xA0, {7, 8, 0, 0, 3}), true, {7, 8}},
        {"padding of zero", with(0xA0, {7, 0}), false, {}},
        {"padding over the header", with(0xA0, {7, 2}), true, {}},
        {"padding longer than the payload", with(0xA0, {7, 4}), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtpPacket p;
        ASSERT_EQ(rtp_read(c.data.data(), c.data.size(), &p), c.ok);
        // For a refused packet only the return value counts; the fields of p are not looked at.
        if (!c.ok) continue;
        EXPECT_EQ(bytes(p.payload, p.length), c.payload);
        EXPECT_TRUE(p.marker);
        EXPECT_EQ(p.payloadType, 8);
        EXPECT_EQ(p.sequence, 0x1234);
        EXPECT_EQ(p.timestamp, 1000u);
        EXPECT_EQ(p.ssrc, 0xDEADBEEFu);
    }
    // Letters are accepted in lower case too, and '!' stands for the flash event 16. Characters
    // without an event give -1, since 0 is the event of the digit '0'; the other way round, an
    // unknown event gives the character 0.
    EXPECT_EQ(rtp_dtmf_event('a'), 12);
    EXPECT_EQ(rtp_dtmf_event('!'), 16);
    EXPECT_EQ(rtp_dtmf_event('E'), -1);
    EXPECT_EQ(rtp_dtmf_event('\0'), -1);
    EXPECT_EQ(rtp_dtmf_digit(11), '#');
    EXPECT_EQ(rtp_dtmf_digit(17), 0);
}

} // namespace
