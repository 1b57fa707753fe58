// Media sessions and channels on test links in a namespace of the test's own: the channels per
// local address, the exclude list, the port range, the candidate rules, one result per Connect, the
// close, RFC 4571 framing; the receive path against a scripted Python peer (loss, duplicates,
// latching, telephone events, receiver reports); the coder tables and the audio endpoint's figures.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "client/core/iomux.h"
#include "client/media/audio_endpoint.h"
#include "client/media/media_session.h"
#include "client/media/media_tables.h"
#include "tests/support/dtls_context.h"
#include "tests/support/loop_driver.h"
#include "tests/support/media_netns.h"
#include "tests/support/media_recorder.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_clock.h"

namespace {

// Sessions get a pointer to this table through MediaInitParameters::assignments, so it lives at
// namespace scope and outlasts each test. Coder A law goes on payload type 8 and mu law on 0; the
// Python peer's RTP packets rely on the 8.
const std::vector<CodecAssignments> G711_ASSIGNMENTS = {{MEDIA_CODER_G711A, 8}, {MEDIA_CODER_G711U, 0}};

// A socket of the test that holds a port so that the session cannot have it.
class Blocker {
public:
    // The bind result goes into bound for the caller to assert. The socket sets no reuse option,
    // so while this object lives a second UDP bind to the same address and port fails.
    Blocker(const char* address, uint16_t port) {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        a.sin_port = htons(port);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    }
    ~Blocker() { ::close(fd); }
    int fd;
    bool bound;
};

// The fixture all session tests share. Play runs a test's body beside the loop; OnLoop carries the
// steps that touch a session onto the loop, and Await waits for what the loop reports back through
// a Recorder.
class MediaSessionTest : public ::testing::Test {
protected:
    // The namespace comes first, since a socket belongs to the network namespace it was created
    // in; the loop and its driver follow. A derived fixture has to test for a skip itself, because
    // a skip here returns from this function alone.
    void SetUp() override {
        REQUIRE_MEDIA_NETNS(ns);
        // The link now has two addresses outside the loopback. Tests that count channels expect
        // one for each; tests that want a single channel exclude this one.
        ASSERT_TRUE(ns.AddAddress("198.51.100.2/24"));
        mux.reset(IIoMux::Create(0));
        driver = std::make_unique<LoopDriver>(mux.get());
    }
    // The driver was built on a bare pointer to the loop, so it has to go before the loop does.
    void TearDown() override {
        driver.reset();
        mux.reset();
    }
    void OnLoop(std::function<void()> fn) { driver->OnLoop(std::move(fn)); }
    // The limit is 60000 ms and the result tells whether the condition came true, so each caller
    // asserts it. Conditions mostly compare counts in a Recorder.
    bool Await(std::function<bool()> pred) { return driver->Await(std::move(pred), 60000); }

    // The parameters come by value, so setting assignments here leaves the caller's copy alone.
    // The wait compares completed with exactly 1, which means every session needs a fresh
    // Recorder, and that Recorder must outlive the session.
    std::unique_ptr<IMedia> Session(Recorder* user, MediaInitParameters p, bool wait = true) {
        std::unique_ptr<IMedia> media;
        p.assignments = &G711_ASSIGNMENTS;
        OnLoop([&] {
            // Creation and Initialize share one OnLoop call. The caller gets the session back only
            // after its description is complete, so user.config and the channels' ports can be
            // read at once.
            media.reset(provider.CreateMedia(mux.get(), user, nullptr, p.mediaType));
            media->Initialize(p);
        });
        if (wait) {
            EXPECT_TRUE(Await([&] { return user->completed == 1; }));
        }
        return media;
    }
    // The cast is unchecked and holds because every session here comes from provider.CreateMedia.
    // It opens up what IMedia users do not go through, such as Channels and ConnectedChannel.
    static Media* M(const std::unique_ptr<IMedia>& m) { return static_cast<Media*>(m.get()); }
    // The session may be destroyed only after it has reported its close, hence three steps: Close
    // on the loop, the wait for the report, then the reset, again on the loop. Members are
    // destroyed too late for this, so each test calls it inside Play.
    void Close(std::unique_ptr<IMedia>& m, Recorder& user) {
        OnLoop([&] { m->Close(); });
        EXPECT_TRUE(Await([&] { return user.closed == 1; }));
        OnLoop([&] { m.reset(); });
    }

    // Declared first and therefore destroyed last, after the loop whose sockets live in the
    // namespace.
    MediaNetNs ns;
    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<LoopDriver> driver;
    MediaProvider provider;
};

TEST_F(MediaSessionTest, TheExcludeListKeepsTenPiecesAndMatchesOnTheShorterLength) {
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
        std::vector<std::pair<const char*, bool>> addresses;
    };
    const std::vector<Case> cases = {
        {"", {}, {{"198.51.100.1", false}}},
        {" 198.51.100 , 10.0.0.1 ,",
         {"198.51.100", "10.0.0.1"},
         {{"198.51.100.1", true}, {"10.0", true}, {"10.1", false}}},
        {"1,2,3,4,5,6,7,8,9,10,11,12", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, {{"11.0.0.1", true}}},
        {"fe80::", {"fe80::"}, {{"fe80::1", true}, {"2001:db8::1", false}}},
    };
    Recorder user;
    driver->Play([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            OnLoop([&] {
                // Each case takes a new session, so entries of the previous text cannot linger.
                // Initialize is not called: parsing and matching need no channel, and nothing has
                // to be closed before the session is destroyed.
                std::unique_ptr<IMedia> m(provider.CreateMedia(mux.get(), &user, nullptr, 0));
                M(m)->ParseExcludeInterface(c.text);
                EXPECT_EQ(M(m)->Excluded(), c.pieces);
                for (auto& [address, excluded] : c.addresses)
                    EXPECT_EQ(M(m)->ExcludeMediaInterface(address), excluded) << address;
            });
        }
    });
}

TEST_F(MediaSessionTest, ChannelsPerUsableAddressWithTcpTwinsAndNoAudioOnTheLoopback) {
    struct Case {
        const char* name;
        int type;
        bool tcp;
        const char* exclude;
        std::vector<std::string> channels; // address and "/tcp" for a twin, in creation order
    };
    // A TCP twin comes right after the UDP channel of its address, not after all UDP channels. The
    // last row uses the prefix 198.51, which covers both link addresses; with the loopback left
    // out for audio no channel remains.
    const std::vector<Case> cases = {
        {"audio", MEDIA_TYPE_AUDIO, false, "", {"198.51.100.1", "198.51.100.2"}},
        {"audio with tcp",
         MEDIA_TYPE_AUDIO,
         true,
         "",
         {"198.51.100.1", "198.51.100.1/tcp", "198.51.100.2", "198.51.100.2/tcp"}},
        {"video uses the loopback", MEDIA_TYPE_VIDEO, false, "", {"127.0.0.1", "198.51.100.1", "198.51.100.2"}},
        {"excluded", MEDIA_TYPE_AUDIO, false, "198.51.100.2", {"198.51.100.1"}},
        {"everything excluded", MEDIA_TYPE_AUDIO, false, "198.51", {}},
    };
    driver->Play([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Recorder user({MEDIA_CODER_G711A});
            MediaInitParameters p;
            p.mediaType = c.type;
            p.tcpFlag = c.tcp;
            p.excludeInterfaces = c.exclude;
            p.portMin = 40000;
            p.portMax = 40999;
            // Session waits for the completion in every row, so a session that finds no usable
            // address must report completion too, with an empty description.
            std::unique_ptr<IMedia> m = Session(&user, p);
            OnLoop([&] {
                std::vector<std::string> got;
                for (MediaChannel* ch : M(m)->Channels()) got.push_back(ch->Address() + (ch->TcpMode() ? "/tcp" : ""));
                // Comparing whole vectors fixes the order as well as the set, and the description
                // depends on that order: its address is that of the first channel.
                EXPECT_EQ(got, c.channels);
                // the description names the first IPv4 channel with a port, and every host candidate
                if (c.channels.empty()) {
                    EXPECT_TRUE(user.config.address.empty());
                    EXPECT_TRUE(user.config.codecs.empty());
                } else {
                    EXPECT_EQ(user.config.address, c.channels[0]);
                    // TCP twins count as well: the row with TCP has four channels, so four
                    // candidates, with the foundations 0 to 3 given out by position.
                    EXPECT_EQ(user.config.ice->candidates.size(), c.channels.size());
                    for (size_t i = 0; i < user.config.ice->candidates.size(); i++)
                        EXPECT_EQ(user.config.ice->candidates[i].foundation, std::to_string(i));
                }
            });
            Close(m, user);
        }
    });
}

// The ports go in pairs, RTCP one above RTP, and the pair is taken only when both bind. The cases
// occupy single ports first and look where the pair ends up.
TEST_F(MediaSessionTest, RtpTakesAnEvenPortOfTheRangeAndRtcpTheNext) {
    struct Case {
        const char* name;
        uint16_t first, last;
        std::vector<uint16_t> taken;
        uint16_t rtp; // 0: a system port outside the range, even
    };
    // With 50001 taken, 50000 alone is of no use and the pair moves to 50002 and 50003. With 50000
    // taken the search goes on by one, giving 50001 and 50002. In the last row 50000 lacks its
    // partner and 50001 is occupied, so nothing in the range works and the system chooses.
    const std::vector<Case> cases = {
        {"free", 50000, 50099, {}, 50000},
        {"RTCP port taken", 50000, 50099, {50001}, 50002},
        {"RTP port taken: the next port, odd or not", 50000, 50099, {50000}, 50001},
        {"range exhausted", 50000, 50001, {50001}, 0},
    };
    driver->Play([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<std::unique_ptr<Blocker>> blockers;
            for (uint16_t port : c.taken) {
                // The blockers sit on the address the session will use and must be bound before it
                // starts looking. They live to the end of the case, so the ports stay occupied for
                // the whole life of the session.
                blockers.push_back(std::make_unique<Blocker>(MediaNetNs::ADDRESS, port));
                ASSERT_TRUE(blockers.back()->bound);
            }
            Recorder user({MEDIA_CODER_G711A});
            MediaInitParameters p;
            p.portMin = c.first;
            p.portMax = c.last;
            // One address leaves one channel, so the ports read below belong to the channel that
            // met the blockers.
            p.excludeInterfaces = "198.51.100.2";
            std::unique_ptr<IMedia> m = Session(&user, p);
            OnLoop([&] {
                ASSERT_EQ(M(m)->Channels().size(), 1u);
                MediaChannel* ch = M(m)->Channels()[0];
                if (c.rtp) {
                    EXPECT_EQ(ch->RtpPort(), c.rtp);
                } else {
                    // The system's choice is not known ahead, so only its properties are checked:
                    // outside the range, even, and with RTCP on the port after it as in the other
                    // rows.
                    EXPECT_TRUE(ch->RtpPort() < c.first || ch->RtpPort() > c.last) << ch->RtpPort();
                    EXPECT_EQ(ch->RtpPort() % 2, 0);
                }
                EXPECT_EQ(ch->RtcpPort(), ch->RtpPort() + 1);
                EXPECT_EQ(user.config.port, ch->RtpPort());
            });
            Close(m, user);
        }
    });
}

// Close has to work at any time, also on a session that never had a channel to shut down, and
// calling it twice must do no harm.
TEST_F(MediaSessionTest, CloseBeforeAnyChannelCompletesOneLoopRoundLater) {
    Recorder user;
    driver->Play([&] {
        std::unique_ptr<IMedia> m;
        OnLoop([&] {
            m.reset(provider.CreateMedia(mux.get(), &user, nullptr, 0));
            m->Close();
            m->Close();
            // Still 0 right after both calls: the report is not made from inside Close, so a user
            // may call Close without being called back in the middle of it.
            EXPECT_EQ(user.closed, 0);
            m->Initialize(MediaInitParameters{}); // after the close: nothing
        });
        ASSERT_TRUE(Await([&] { return user.closed == 1; }));
        // The session has reported its close, so it can be destroyed directly here; the fixture's
        // Close would call Close a third time.
        OnLoop([&] {
            EXPECT_EQ(user.completed, 0);
            EXPECT_TRUE(M(m)->Channels().empty());
            m.reset();
        });
    });
}

// Each offer carries the answer expected from AddIceCandidate. Offers of a case go to the same
// session in order, and earlier ones decide about later ones, so rows cannot be moved freely.
TEST_F(MediaSessionTest, CandidatesFollowTheSessionsRules) {
    struct Offer {
        int type;
        const char* address;
        const char* related;
        bool taken;
    };
    struct Case {
        const char* name;
        bool turnOnly, noHost;
        std::vector<Offer> offers;
    };
    // Eleven relay candidates with different addresses: the first ten are taken and the eleventh
    // is refused for their number alone.
    std::vector<Offer> relays;
    for (int i = 1; i <= 11; i++)
        relays.push_back({ICE_CANDIDATE_RELAY, nullptr, "198.51.100.1", i <= 10}); // address set below
    // In the first case the second relay repeats the first. Of the reflexive ones the first equals
    // its own related address, the second has the address of the relay already taken, the third is
    // new and the fourth repeats it. Turn only refuses all but relays; no host refuses just the
    // host type.
    const std::vector<Case> cases = {
        {"reflexive rules",
         false,
         false,
         {{ICE_CANDIDATE_RELAY, "203.0.113.9", "198.51.100.1", true},
          {ICE_CANDIDATE_RELAY, "203.0.113.9", "198.51.100.1", false},
          {ICE_CANDIDATE_SRFLX, "198.51.100.1", "198.51.100.1", false},
          {ICE_CANDIDATE_SRFLX, "203.0.113.9", "198.51.100.1", false},
          {ICE_CANDIDATE_SRFLX, "203.0.113.5", "198.51.100.1", true},
          {ICE_CANDIDATE_SRFLX, "203.0.113.5", "198.51.100.1", false},
          {ICE_CANDIDATE_HOST, "198.51.100.9", "", true}}},
        {"turn only",
         true,
         false,
         {{ICE_CANDIDATE_HOST, "198.51.100.9", "", false},
          {ICE_CANDIDATE_SRFLX, "203.0.113.5", "198.51.100.1", false},
          {ICE_CANDIDATE_RELAY, "203.0.113.9", "198.51.100.1", true}}},
        {"no host", false, true, {{ICE_CANDIDATE_HOST, "198.51.100.9", "", false}}},
        {"eleven relays", false, false, relays},
    };
    driver->Play([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Recorder user({MEDIA_CODER_G711A});
            MediaInitParameters p;
            p.turnOnly = c.turnOnly;
            p.iceNoHost = c.noHost;
            p.excludeInterfaces = "198.51.100.2";
            std::unique_ptr<IMedia> m;
            p.assignments = &G711_ASSIGNMENTS;
            // Session is not used here because it waits for completion. The candidates have to be
            // added in the same OnLoop call as Initialize, so that they are in the description by
            // the time it is handed to the user.
            OnLoop([&] {
                m.reset(provider.CreateMedia(mux.get(), &user, nullptr, 0));
                m->Initialize(p);
                // the channels still bind: the description is the session's
                int n = 0;
                for (const Offer& o : c.offers) {
                    IceCandidate candidate;
                    candidate.type = o.type;
                    candidate.address = o.address ? o.address : "203.0.113." + std::to_string(++n);
                    candidate.relatedAddress = o.related;
                    EXPECT_EQ(M(m)->AddIceCandidate(candidate), o.taken) << candidate.address << " " << o.type;
                }
            });
            ASSERT_TRUE(Await([&] { return user.completed == 1; }));
            OnLoop([&] {
                size_t taken = 0;
                for (const Offer& o : c.offers) taken += o.taken;
                // the channel's own host candidate joins unless host candidates are refused
                size_t own = c.turnOnly || c.noHost ? 0 : 1;
                EXPECT_EQ(user.config.ice->candidates.size(), taken + own);
            });
            Close(m, user);
        }
    });
}

// Both sessions have a channel on each address, and every channel checks every pair: the first
// channel that concludes carries the call; each Connect reports once, the other channels stop.
TEST_F(MediaSessionTest, OneResultPerConnectWhileSeveralChannelsCheck) {
    Recorder alice({MEDIA_CODER_G711A}), bob({MEDIA_CODER_G711A});
    // certificates, so that the first Connect's fingerprints ask for DTLS and no warning
    std::unique_ptr<SSLSocketContext> context = dtls_test_context("media-session");
    driver->Play([&] {
        MediaInitParameters p;
        // A bare pointer: the context stays with the test body, which closes both sessions inside
        // Play before the context goes.
        p.socketContext = context.get();
        std::unique_ptr<IMedia> a = Session(&alice, p), b = Session(&bob, p);
        auto connect = [&](bool fingerprint) {
            // Connect takes ownership of the description it is given, so each call gets a copy.
            // The originals in the recorders keep their fingerprints for the next call.
            auto toBob = std::make_unique<MediaConfig>(bob.config);
            auto toAlice = std::make_unique<MediaConfig>(alice.config);
            if (!fingerprint) toBob->ice->fingerprint.clear(), toAlice->ice->fingerprint.clear();
            // One host candidate for each of the two addresses. An assertion inside this lambda
            // leaves only the lambda, so a failure shows up again as results that never arrive.
            ASSERT_EQ(toBob->ice->candidates.size(), 2u);
            a->Connect(std::move(toBob), false, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
            b->Connect(std::move(toAlice), true, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
        };
        OnLoop([&] {
            ASSERT_EQ(M(a)->Channels().size(), 2u);
            connect(true);
        });
        ASSERT_TRUE(Await([&] { return alice.results.size() == 1 && bob.results.size() == 1; }));
        OnLoop([&] {
            EXPECT_NE(M(a)->ConnectedChannel(), nullptr);
            // The second Connect goes to sessions that are already connected. It must produce a
            // result of its own, which is why the next wait looks for two results on each side.
            connect(false);
        });
        ASSERT_TRUE(Await([&] { return alice.results.size() == 2 && bob.results.size() == 2; }));
        // a later loop round brings nothing more
        OnLoop([] {});
        OnLoop([&] {
            // An empty optional stands for success, a string for an error. Two entries mean one
            // for each Connect, although two channels were checking on each side.
            std::vector<std::optional<std::string>> ok{std::nullopt, std::nullopt};
            EXPECT_EQ(alice.results, ok);
            EXPECT_EQ(bob.results, ok);
            // a peer with a fingerprint is not told of missing encryption; one without is, once
            size_t plain = 0;
            // Both calls feed the same event list: the first adds no such event and the second
            // adds one, so the total over the test is 1.
            for (const Recorder::Event& e : alice.events) plain += e.code == MEDIA_CODE_NO_ENCRYPTION;
            EXPECT_EQ(plain, 1u);
        });
        Close(a, alice);
        Close(b, bob);
    });
}

// RFC 4571 puts a two-byte length before each packet on TCP. Such a stream cannot be picked up
// again after a length that does not fit, so the connection has to end, and the test looks for
// that from the client's side.
TEST_F(MediaSessionTest, AnRfc4571LengthBeyondTheBufferClosesTheConnection) {
    Recorder user({MEDIA_CODER_G711A});
    driver->Play([&] {
        MediaInitParameters p;
        p.tcpFlag = true;
        p.excludeInterfaces = "198.51.100.2";
        std::unique_ptr<IMedia> m = Session(&user, p);
        uint16_t port = 0;
        OnLoop([&] {
            ASSERT_EQ(M(m)->Channels().size(), 2u);
            // With one usable address the channels are the UDP one and then its TCP twin, so index
            // 1 is the one that accepts connections.
            port = M(m)->Channels()[1]->RtpPort();
        });
        ASSERT_NE(port, 0);
        // 8193 is one more than 8192 and goes out as the bytes 0x20 and 0x01, high byte first;
        // 65535 is the largest length two bytes can hold.
        for (uint16_t length : {uint16_t{8193}, uint16_t{65535}}) {
            SCOPED_TRACE(length);
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            ::inet_pton(AF_INET, MediaNetNs::ADDRESS, &a.sin_addr);
            a.sin_port = htons(port);
            ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
            // a frame of length 0 is skipped; then the length the buffer cannot hold, and its bytes
            std::string frames = {'\0', '\0', static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
            // 9000 bytes complete a frame of 8193 but never one of 65535. The second round
            // therefore passes only if the channel acts on the length itself and does not wait for
            // the rest of the frame.
            frames += std::string(9000, 'x');
            // The channel may close while these bytes are still being sent; MSG_NOSIGNAL turns
            // that into an error return where a SIGPIPE would end the whole test process.
            ASSERT_EQ(::send(fd, frames.data(), frames.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frames.size()));
            pollfd pf{fd, POLLIN, 0};
            ASSERT_EQ(::poll(&pf, 1, 60000), 1);
            char c;
            // Either ending counts. An orderly close reads as 0, and a reset, which TCP sends when
            // a socket is closed with unread data, reads as -1.
            EXPECT_LE(::recv(fd, &c, 1, 0), 0) << "the channel closed the connection";
            ::close(fd);
        }
        Close(m, user);
    });
}

// The receive path against a peer of Python on two addresses of the link.
class MediaPeerTest : public MediaSessionTest {
protected:
    // A skip or fatal failure in the base returns only from the base, so both are checked before a
    // process is started. The peer starts after the namespace is entered, since a child process
    // inherits it and needs the test addresses.
    void SetUp() override {
        MediaSessionTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        peer = std::make_unique<kolt_test::PeerProcess>(
            std::vector<std::string>{"/usr/bin/python3", RTP_PEER_SCRIPT, "--to", MediaNetNs::ADDRESS});
        ASSERT_TRUE(peer->Started());
    }
    // One command; its result lines without "DONE".
    std::vector<std::string> Peer(const std::string& command) {
        // Commands and answers are lines of text, and DONE ends an answer. An empty line ends it
        // too, so a peer that has fallen silent looks like one with nothing to say; callers that
        // need an answer check its size. This blocks, and some answers depend on what the session
        // sends, so it is called outside OnLoop.
        peer->Write(command + "\n");
        std::vector<std::string> lines;
        for (;;) {
            std::string line = peer->ReadLine(60000);
            if (line.empty() || line == "DONE") break;
            lines.push_back(line);
        }
        return lines;
    }
    // Returns the port that was bound, taken from the last word of the answer, or 0 without an
    // answer. The peer numbers its sockets in the order they are opened, and later commands use
    // that number, so tests open RTP first and RTCP second.
    uint16_t Open(const char* address, uint16_t port = 0) {
        std::vector<std::string> l = Peer(std::string("open ") + address + " " + std::to_string(port));
        return l.empty() ? 0 : static_cast<uint16_t>(std::stoi(l[0].substr(l[0].rfind(' ') + 1)));
    }
    // A session on 198.51.100.1 connected to the peer's socket 0 (RTP) and 1 (RTCP), the peer
    // answering the checks as a lite agent.
    std::unique_ptr<IMedia> Connected(Recorder& user, uint16_t rtp, uint16_t rtcp) {
        // The peer must be ready to answer before Connect sends the first check. The password has
        // to equal the one in the description below, because ICE checks and their answers are
        // authenticated with it.
        Peer("ice peer-password");
        MediaInitParameters p;
        p.excludeInterfaces = "198.51.100.2";
        std::unique_ptr<IMedia> m = Session(&user, p);
        OnLoop([&] {
            // The description is written by hand, as the peer makes none. It carries no
            // fingerprint, so the call runs without DTLS and the peer can exchange plain RTP and
            // RTCP.
            auto r = std::make_unique<MediaConfig>();
            Codec k;
            k.coder = MEDIA_CODER_G711A;
            k.payloadType = 8;
            r->codecs.push_back(k);
            // ice is an optional and empty at first; it has to be created before its fields are
            // set.
            r->ice.emplace();
            r->ice->userFragment = "peer";
            r->ice->password = "peer-password";
            // A lite agent answers checks and sends none, so the session has to bring the
            // connection about on its own.
            r->ice->lite = true;
            IceCandidate c;
            c.address = MediaNetNs::ADDRESS;
            c.rtpPort = rtp;
            c.rtcpPort = rtcp;
            r->ice->candidates.push_back(c);
            m->Connect(std::move(r), false, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
        });
        EXPECT_TRUE(Await([&] { return user.results.size() == 1; }));
        return m;
    }
    // Builds the peer's command for one packet of payload type 8. Without a timestamp it is the
    // sequence number times 160, the samples of 20 ms at 8000 Hz: packet 100 gets 16000. A
    // timestamp of 0 means "not given" and cannot be asked for.
    std::string Rtp(int socket, uint16_t port, int seq, uint32_t ssrc = 0x1234, bool marker = false, uint32_t ts = 0) {
        std::ostringstream s;
        s << "rtp " << socket << " " << port << " " << seq << " " << (ts ? ts : seq * 160u) << " " << ssrc << " 8 "
          << (marker ? 1 : 0);
        return s.str();
    }

    std::unique_ptr<kolt_test::PeerProcess> peer;
};

// lostBefore is the distance from the packet received last, less one, and negative for a packet
// that comes late. The cumulative count follows different rules, so each step states both.
TEST_F(MediaPeerTest, LossCountsJumpsOnceBeyondNineNeverAtAMarkerAndLateButNotDuplicatePackets) {
    struct Step {
        const char* what;
        int seq;
        bool marker;
        int16_t lostBefore;
        int32_t cumulative;
    };
    // After 101, packet 110 lacks 102 to 109: 8 lost. 120 lacks 9, but a jump of ten adds only 1,
    // giving 9. The marker at 130 adds nothing. 125 after 130 gives -6 and takes one loss back,
    // leaving 8. The same 125 again gives -1 and changes nothing. 126 follows 125, so the
    // reference is the packet received last, not the highest.
    const std::vector<Step> steps = {
        {"first", 100, false, 0, 0},      {"next", 101, false, 0, 0},       {"jump of 9", 110, false, 8, 8},
        {"jump of 10", 120, false, 9, 9}, {"marker", 130, true, 9, 9},      {"late", 125, false, -6, 8},
        {"duplicate", 125, false, -1, 8}, {"next again", 126, false, 0, 8},
    };
    Recorder user({MEDIA_CODER_G711A});
    driver->Play([&] {
        uint16_t rtp = Open(MediaNetNs::ADDRESS), rtcp = Open(MediaNetNs::ADDRESS);
        std::unique_ptr<IMedia> m = Connected(user, rtp, rtcp);
        uint16_t ours = 0;
        OnLoop([&] { ours = M(m)->ConnectedChannel()->RtpPort(); });
        for (size_t i = 0; i < steps.size(); i++) {
            const Step& s = steps[i];
            SCOPED_TRACE(s.what);
            Peer(Rtp(0, ours, s.seq, 0x1234, s.marker));
            // Each packet is awaited before the next is sent, so the channel's running totals are
            // read while they still belong to this step.
            ASSERT_TRUE(Await([&] { return user.packets.size() == i + 1; }));
            OnLoop([&] {
                EXPECT_EQ(user.packets[i].lostBefore, s.lostBefore);
                EXPECT_EQ(M(m)->ConnectedChannel()->Receive().cumulativeLost, s.cumulative);
                // Duplicates and late packets count as received as well, so the number always
                // equals the packets sent so far.
                EXPECT_EQ(M(m)->ConnectedChannel()->Receive().packetsReceived, i + 1);
            });
        }
        OnLoop([&] {
            // The first packet is reported once for the stream, as source address, source port and
            // payload type; the port is that of the peer's RTP socket.
            ASSERT_EQ(user.firsts.size(), 1u);
            EXPECT_EQ(user.firsts[0], std::string(MediaNetNs::ADDRESS) + ":" + std::to_string(rtp) + "/8");
        });
        Close(m, user);
    });
}

// The receive path feeds the 10-second loss check: every other packet missing is reported as the
// channel's excessive loss, from the check's timer.
TEST_F(MediaPeerTest, GapsInTheReceivedSequenceReportExcessiveLoss) {
    Recorder user({MEDIA_CODER_G711A});
    // Set up before the session exists, so the loss check's timer is already shortened when the
    // channel starts it.
    TestClock clock(mux.get(), 10000, 100, 10000); // the check's 10 s in 100 ms
    driver->Play([&] {
        uint16_t rtp = Open(MediaNetNs::ADDRESS), rtcp = Open(MediaNetNs::ADDRESS);
        std::unique_ptr<IMedia> m = Connected(user, rtp, rtcp);
        uint16_t ours = 0;
        OnLoop([&] { ours = M(m)->ConnectedChannel()->RtpPort(); });
        // as many losses as packets: 100 % however many arrive before the check
        for (int i = 0; i < 20; i++) Peer(Rtp(0, ours, 100 + 2 * i));
        // The peer sends 100, 102 and so on up to 138, so each gap is a single packet, short
        // enough to count in full. Other events may come in between, so only those with the loss
        // code are counted.
        auto loss = [&] {
            size_t n = 0;
            for (const Recorder::Event& e : user.events) n += e.code == MEDIA_CODE_LOSS;
            return n;
        };
        ASSERT_TRUE(Await([&] { return loss() == 1; }));
        OnLoop([&] {
            for (const Recorder::Event& e : user.events) {
                if (e.code != MEDIA_CODE_LOSS) continue;
                EXPECT_EQ(e.kind, MEDIA_EVENT_ERROR);
                EXPECT_EQ(e.text, "Excessive loss of Data (100%/10s)");
                EXPECT_EQ(e.source, "RTP");
            }
            // The timer is looked up by its nominal length of 10000 ms, not the shortened one. A
            // single entry means that the report came from the first check.
            std::vector<unsigned> checks = clock.DelaysWithin(10000, 10000);
            EXPECT_EQ(checks.size(), 1u);
        });
        Close(m, user);
    });
}

// Packets from a new address move the remote address there after four; the way back to the address
// ICE confirmed takes ten. The numbers of packets that reach the user show which ones were dropped
// in the meantime.
TEST_F(MediaPeerTest, TheRemoteAddressLatchesAfterFourPacketsAndBackToTheConfirmedOneAfterTen) {
    Recorder user({MEDIA_CODER_G711A});
    driver->Play([&] {
        uint16_t rtp = Open(MediaNetNs::ADDRESS), rtcp = Open(MediaNetNs::ADDRESS);
        // Socket 2 differs from socket 0 in its address alone. The port is asked for by number, so
        // the answer has to be compared: another port would test something else.
        ASSERT_EQ(Open("198.51.100.2", rtp), rtp) << "the second address, same port";
        std::unique_ptr<IMedia> m = Connected(user, rtp, rtcp);
        uint16_t ours = 0;
        OnLoop([&] { ours = M(m)->ConnectedChannel()->RtpPort(); });
        // The channel belongs to the loop, so the address is read there and handed out as text. 48
        // characters hold any IPv6 address in text form with its terminating zero.
        auto remote = [&] {
            std::string text;
            OnLoop([&] {
                char b[48];
                IPaddr a = M(m)->ConnectedChannel()->RemoteAddress();
                IPaddr::to_str(b, sizeof(b), &a);
                text = b;
            });
            return text;
        };
        // SSRC 0 keeps the session from knowing the peer's stream, so the way back counts to ten
        int seq = 1;
        for (int i = 1; i <= 4; i++) Peer(Rtp(2, ours, seq++, 0));
        // Of the four packets two reach the user; the others are dropped while the new source is
        // still being judged.
        ASSERT_TRUE(Await([&] { return user.packets.size() == 2; }));
        EXPECT_EQ(remote(), "198.51.100.2");
        for (int i = 1; i <= 9; i++) Peer(Rtp(0, ours, seq++, 0));
        Peer(Rtp(2, ours, seq++, 0)); // still the latched address: processed
        // Two more than before: the one from the latched address and one of the nine from the
        // confirmed address.
        ASSERT_TRUE(Await([&] { return user.packets.size() == 4; }));
        EXPECT_EQ(remote(), "198.51.100.2") << "nine packets from the confirmed address are not enough";
        // The tenth from the confirmed address. The packet from the latched address in between did
        // not start the count anew, or this one would not be enough.
        Peer(Rtp(0, ours, seq++, 0));
        ASSERT_TRUE(Await([&] { return user.packets.size() == 5; }));
        EXPECT_EQ(remote(), MediaNetNs::ADDRESS);
        Close(m, user);
    });
}

// Senders repeat the start and end packets of an event against loss. All packets of one event
// carry the same timestamp, and by that the repeats are recognised.
TEST_F(MediaPeerTest, TelephoneEventsReportTheirStartAndEndOnce) {
    Recorder user({MEDIA_CODER_G711A});
    driver->Play([&] {
        uint16_t rtp = Open(MediaNetNs::ADDRESS), rtcp = Open(MediaNetNs::ADDRESS);
        std::unique_ptr<IMedia> m = Connected(user, rtp, rtcp);
        uint16_t ours = 0;
        OnLoop([&] { ours = M(m)->ConnectedChannel()->RtpPort(); });
        std::string port = std::to_string(ours);
        // event 5: three start packets, an end of another event's timestamp, three end packets
        int seq = 10;
        // Timestamp 8000 marks the event under test. The end with 7000 that follows belongs to no
        // running event and must not end this one, so the first of the three ends with 8000 is the
        // one reported.
        for (int i = 0; i < 3; i++) Peer("event 0 " + port + " " + std::to_string(seq++) + " 8000 77 101 5 0 960");
        Peer("event 0 " + port + " " + std::to_string(seq++) + " 7000 77 101 5 1 1040");
        for (int i = 0; i < 3; i++) Peer("event 0 " + port + " " + std::to_string(seq++) + " 8000 77 101 5 1 1040");
        // an end whose start packets were lost
        Peer("event 0 " + port + " " + std::to_string(seq++) + " 9000 77 101 6 1 1040");
        // An ordinary audio packet closes the sequence. It comes from the same socket after all
        // events, so once it has arrived they have been handled. The count of 1 also shows that
        // event packets are not passed on as audio.
        Peer(Rtp(0, ours, seq++, 77));
        ASSERT_TRUE(Await([&] { return user.packets.size() == 1; }));
        // The recorder writes + for a start and - for an end. Seven packets of event 5 make one of
        // each, and event 6, whose start never came, leaves no trace.
        OnLoop([&] { EXPECT_EQ(user.dtmf, "+5-5"); });
        Close(m, user);
    });
}

TEST_F(MediaPeerTest, AReceiverReportToOurSenderReportGivesTheRoundTrip) {
    Recorder user({MEDIA_CODER_G711A});
    // Made before the session, so that the first report's timer is already shortened.
    TestClock clock(mux.get(), 5000, 50, 5000); // the report period of 5 s in 100 ms
    driver->Play([&] {
        uint16_t rtp = Open(MediaNetNs::ADDRESS), rtcp = Open(MediaNetNs::ADDRESS);
        std::unique_ptr<IMedia> m = Connected(user, rtp, rtcp);
        uint16_t ours = 0, ourRtcp = 0;
        OnLoop([&] {
            ours = M(m)->ConnectedChannel()->RtpPort();
            ourRtcp = M(m)->ConnectedChannel()->RtcpPort();
        });
        // 0x99 is 153 in decimal, the number under which the receiver reports below are sent.
        Peer(Rtp(0, ours, 1, 0x99));
        // Waits at the peer's RTCP socket for a sender report. The answer holds the report's SSRC,
        // the time stamp to be returned in the receiver report, and the name from the source
        // description.
        std::vector<std::string> sr = Peer("sr 1");
        ASSERT_EQ(sr.size(), 1u);
        std::istringstream in(sr[0]);
        std::string word, cname;
        uint32_t ssrc = 0, lsr = 0;
        in >> word >> ssrc >> lsr >> cname;
        EXPECT_EQ(cname, "client@198.51.100.1");
        // the peer answers at once (no delay since the report)
        Peer("rr 1 " + std::to_string(ourRtcp) + " 153 " + std::to_string(lsr) + " 0 3 40");
        // Statistics arrive for both directions; those marked remote come from the peer's reports.
        ASSERT_TRUE(Await([&] {
            for (const RtcpStatistics& s : user.statistics)
                if (s.remote) return true;
            return false;
        }));
        OnLoop([&] {
            for (const RtcpStatistics& s : user.statistics) {
                if (!s.remote) continue;
                // Loss and jitter are handed on as the peer stated them. Only the round trip is
                // worked out here: arrival time less the returned time stamp less the peer's
                // delay, which is 0.
                EXPECT_EQ(s.lost, 3u);
                EXPECT_EQ(s.jitter, 40u);
                // from the report's send to its answer (units of 1/65536 s): well below a minute here
                EXPECT_LT(s.roundTrip, 65536u * 60) << s.roundTrip;
            }
        });
        // A receiver report whose block lies beyond its own length is skipped: the block would be read
        // from the packet after it (an APP packet whose bytes say 0x777 lost).
        Peer("raw 1 " + std::to_string(ourRtcp) + " 81c9000100000099" + "80cc000500000777" + std::string(32, '0'));
        // This well-formed report follows the short one from the same socket, and its loss of 5
        // marks it. Once 5 shows up the short one has been dealt with, so looking for 0x777
        // afterwards is conclusive.
        Peer("rr 1 " + std::to_string(ourRtcp) + " 153 0 0 5 40");
        ASSERT_TRUE(Await([&] { return !user.statistics.empty() && user.statistics.back().lost == 5; }));
        OnLoop([&] {
            for (const RtcpStatistics& s : user.statistics) EXPECT_NE(s.lost, 0x777u);
        });
        Close(m, user);
    });
}

// What tshark prints of a command, or empty when it cannot run.
std::string run(const std::string& command) {
    // The command goes through a shell, so quoted filters work. Error output is thrown away and
    // the exit status is not looked at; a caller has to treat an empty result as a failure.
    std::string out;
    FILE* f = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!f) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) out.append(buffer, n);
    ::pclose(f);
    return out;
}

// The search resumes one character after the start of a match, so overlapping matches count: "aa"
// occurs twice in "aaa".
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// A full intra request carries a sequence number of its own, and senders repeat it unchanged. A
// repeat must not raise a second event, but the next number must.
TEST_F(MediaPeerTest, FeedbackRaisesItsEventsAndARepeatedFullIntraRequestOnce) {
    Recorder user({MEDIA_CODER_G711A});
    driver->Play([&] {
        uint16_t rtp = Open(MediaNetNs::ADDRESS), rtcp = Open(MediaNetNs::ADDRESS);
        std::unique_ptr<IMedia> m = Connected(user, rtp, rtcp);
        uint16_t ours = 0, ourRtcp = 0;
        OnLoop([&] {
            ours = M(m)->ConnectedChannel()->RtpPort();
            ourRtcp = M(m)->ConnectedChannel()->RtcpPort();
        });
        Peer(Rtp(0, ours, 1, 0x4242)); // the peer's stream: the NACK names it as sender
        ASSERT_TRUE(Await([&] { return user.packets.size() == 1; }));
        std::string to = "raw 1 " + std::to_string(ourRtcp) + " ";
        Peer(to + "84ce0004000042420000000000000000" + "0700000000000000"); // FIR seq 7 (FCI at 12)
        Peer(to + "84ce0004000042420000000000000000" + "0700000000000000"); // the same again
        Peer(to + "81ce000200004242" + "00000000");                         // PLI
        Peer(to + "81cd000300004242" + "00000000" + "00050001");            // NACK of 5 and 6
        Peer(to + "84ce0004000042420000000000000000" + "0800000000000000"); // FIR seq 8
        // Warnings are left out, because a Connect without fingerprints raises one about the
        // missing encryption, and that is not the subject here.
        auto kinds = [&] {
            std::vector<int> k;
            for (const Recorder::Event& e : user.events)
                if (e.kind != MEDIA_EVENT_WARNING) k.push_back(e.kind);
            return k;
        };
        // Five packets, four events: the repeated request is silent. The empty loop round
        // afterwards gives a surplus event the chance to appear before the list is compared.
        ASSERT_TRUE(Await([&] { return kinds().size() == 4; }));
        OnLoop([] {});
        OnLoop([&] {
            // The order is that of sending, and the NACK naming two packets raises a single event.
            EXPECT_EQ(kinds(), (std::vector<int>{MEDIA_EVENT_FULL_INTRA_REQUEST, MEDIA_EVENT_PICTURE_LOSS,
                                                 MEDIA_EVENT_NACK, MEDIA_EVENT_FULL_INTRA_REQUEST}));
        });
        Close(m, user);
    });
}

// Dropped packets have to look like network loss to the receiver, so the sender must use up a
// sequence number for each. If it did not, the stream would arrive without gaps and nothing would
// be simulated.
TEST_F(MediaSessionTest, TransmitLossSimulationSkipsTheSequenceNumbersOfWhatItDrops) {
    Recorder alice({MEDIA_CODER_G711A}), bob({MEDIA_CODER_G711A});
    driver->Play([&] {
        MediaInitParameters p;
        p.excludeInterfaces = "198.51.100.2";
        p.dropTx = 20;
        std::unique_ptr<IMedia> a = Session(&alice, p);
        // Session took its own copy of the parameters, so this changes only the second session;
        // bob's side drops nothing.
        p.dropTx = 0;
        std::unique_ptr<IMedia> b = Session(&bob, p);
        OnLoop([&] {
            // Replaces the peer's candidates with one made from the port in its description, RTCP
            // being the port after it. Everything else, such as user fragment and password, stays
            // as the peer described it.
            auto to = [](const MediaConfig& peer) {
                auto r = std::make_unique<MediaConfig>(peer);
                IceCandidate c;
                c.address = MediaNetNs::ADDRESS;
                c.rtpPort = static_cast<uint16_t>(peer.port);
                c.rtcpPort = static_cast<uint16_t>(peer.port + 1);
                r->ice->candidates = {c};
                return r;
            };
            a->Connect(to(bob.config), false, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
            b->Connect(to(alice.config), true, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
        });
        ASSERT_TRUE(Await([&] { return alice.results.size() == 1 && bob.results.size() == 1; }));
        const int sent = 200;
        OnLoop([&] {
            const uint8_t payload[160] = {};
            // All 200 packets leave in one loop call, timestamps 160 apart, so packet i carries
            // 160 times i and its number can be recovered at the other end.
            for (int i = 0; i < sent; i++) a->RtpSend(payload, sizeof(payload), 160u * i, 0, false);
        });
        // every packet either arrives or shows as the gap before the next one that does
        ASSERT_TRUE(Await([&] {
            int32_t lost = 0;
            for (const Recorder::Packet& k : bob.packets) lost += k.lostBefore;
            // Losses before the first arrival show in no gap, so they are taken from its
            // timestamp: 320 means two were dropped. Losses after the last arrival show nowhere; a
            // burst has at most four packets, hence the allowance of 4.
            return !bob.packets.empty() && static_cast<int>(bob.packets.size()) + lost +
                                                   static_cast<int>(bob.packets.front().timestamp / 160) >=
                                               sent - 4;
        }));
        OnLoop([&] {
            int32_t lost = 0;
            for (const Recorder::Packet& k : bob.packets) lost += k.lostBefore;
            // In the loop below, a neighbour with lostBefore 2 has to be 480 later in timestamp:
            // 160 for each of the two dropped packets and 160 for itself.
            EXPECT_GT(lost, 0) << "one in five is dropped, in bursts of one to four";
            EXPECT_LT(bob.packets.size(), static_cast<size_t>(sent));
            // the gaps match the timestamps: each dropped packet took its sequence number along
            for (size_t i = 1; i < bob.packets.size(); i++)
                EXPECT_EQ(bob.packets[i].timestamp - bob.packets[i - 1].timestamp,
                          160u * static_cast<uint32_t>(bob.packets[i].lostBefore + 1));
        });
        Close(a, alice);
        Close(b, bob);
    });
}

// An independent decoder reads what the channel put on the wire: RTP, a sender report with its
// source description, and a full intra request sent once and repeated five times 100 ms apart.
TEST_F(MediaPeerTest, TsharkDecodesTheChannelsRtpSenderReportsAndFullIntraRequests) {
    // Both programs are needed, one to capture and one to decode. Without them the test is
    // skipped, not failed.
    if (::access("/usr/bin/dumpcap", X_OK) != 0 || ::access("/usr/bin/tshark", X_OK) != 0)
        GTEST_SKIP() << "skipped: tshark and dumpcap are not installed (scripts/bootstrap)";
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char folder[] = "/tmp/media_wire_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    std::string capture = std::string(folder) + "/cap.pcapng";
    Recorder user({MEDIA_CODER_G711A});
    TestClock clock(mux.get(), 5000, 25, 5000); // the report period of 5 s in 200 ms
    driver->Play([&] {
        uint16_t rtp = Open(MediaNetNs::ADDRESS), rtcp = Open(MediaNetNs::ADDRESS);
        // traffic between addresses of this host goes over the loopback device
        kolt_test::PeerProcess dumpcap({"/usr/bin/dumpcap", "-q", "-i", "lo", "-f", "udp", "-w", capture});
        ASSERT_TRUE(dumpcap.Started());
        // The file gets its first bytes once dumpcap has the device open. Traffic sent earlier
        // could be missing from the capture, so the session is created only after this.
        ASSERT_TRUE(Await([&] {
            struct stat st {};
            return ::stat(capture.c_str(), &st) == 0 && st.st_size > 0;
        }));
        std::unique_ptr<IMedia> m = Connected(user, rtp, rtcp);
        uint16_t ours = 0;
        OnLoop([&] {
            ours = M(m)->ConnectedChannel()->RtpPort();
            const uint8_t payload[160] = {0xD5};
            for (uint32_t i = 0; i < 5; i++) m->RtpSend(payload, sizeof(payload), 160 * i, 0, false);
        });
        Peer(Rtp(0, ours, 1, 0x4242)); // the peer's stream, which the request names
        // The request has to name the peer's SSRC, which the channel learns from this packet, so
        // SendFir waits for its arrival.
        ASSERT_TRUE(Await([&] { return user.packets.size() == 1; }));
        ASSERT_EQ(Peer("sr 1").size(), 1u);
        OnLoop([&] { m->SendFir(); });
        // The request stays pending until its last repeat has gone out, so after this all six are
        // on the wire.
        ASSERT_TRUE(Await([&] { return !M(m)->ConnectedChannel()->FirPending(); }));
        // Three more reports (600 ms) before the capture stops: the kernel hands the capture its
        // packets in blocks retired after 250 ms, and a block not yet retired at the stop is lost.
        for (int i = 0; i < 3; i++) ASSERT_EQ(Peer("sr 1").size(), 1u);
        ::kill(dumpcap.Pid(), SIGINT);
        // SIGINT lets dumpcap finish its file and leave with status 0. The file is read only after
        // the process has ended.
        EXPECT_EQ(dumpcap.Wait(std::chrono::milliseconds(60000)), 0);
        Close(m, user);
        // The ports are chosen at run time, so tshark cannot tell from them what they carry; these
        // options name RTP for the one and RTCP for the next.
        std::string decode = " -r " + capture + " -d udp.port==" + std::to_string(ours) +
                             ",rtp -d udp.port==" + std::to_string(ours + 1) + ",rtcp";
        std::string text = run("/usr/bin/tshark" + decode + " -V");
        // Without this check an empty output would pass the two tests for zero errors that follow.
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(count(text, "Malformed"), 0u);
        EXPECT_EQ(count(text, "[Expert Info (Error"), 0u);
        // The five packets the session sent are the least to expect; the peer's packet and the
        // summary lines may add more, so these counts are lower bounds.
        EXPECT_GE(count(text, "Real-Time Transport Protocol"), 5u);
        EXPECT_GE(count(text, "Sender Report"), 2u);
        EXPECT_GE(count(text, "Text: client@198.51.100.1"), 2u);
        EXPECT_GE(count(text, "Text: quorvalinde"), 2u);
        // the requests: PSFB FMT 4 from our RTCP port, their times in seconds
        std::string times = run(
            "/usr/bin/tshark" + decode +
            " -Y 'rtcp.pt == 206 && rtcp.psfb.fmt == 4' -T fields -e frame.time_relative -e rtcp.psfb.fir.fci.ssrc");
        // Each line holds the time and then the SSRC; stod stops at the end of the first number,
        // so the SSRC does not disturb it.
        std::istringstream lines(times);
        std::vector<double> at;
        std::string line;
        while (std::getline(lines, line))
            if (!line.empty()) at.push_back(std::stod(line));
        ASSERT_EQ(at.size(), 6u) << times;
        // paced by the 100 ms timer: counted from the first, so one send delayed on a loaded machine
        // (and the next on time again) does not read as a short gap
        for (size_t i = 1; i < at.size(); i++) {
            // The fifth repeat, for example, may come no sooner than 0.45 s after the first
            // request; the nominal time is 0.5 s.
            EXPECT_GE(at[i] - at[0], 0.09 * static_cast<double>(i)) << times;
            EXPECT_LT(at[i] - at[i - 1], 2.0) << times;
        }
        EXPECT_EQ(count(times, "0x00004242"), 6u) << times;
    });
    // After a failure the capture stays in the folder for a look at what was sent.
    if (!HasFailure()) std::filesystem::remove_all(folder);
}

TEST(MediaTables, PayloadTypesAndNamesBothWays) {
    struct Case {
        uint32_t coder;
        uint32_t pt;
        const char* written;
    };
    // Each row is checked three ways: coder to payload type, coder to name, and name back to
    // coder. A null name marks a number that is no coder; its payload type is 0, as it is for
    // G711_u and RED, so 0 alone does not mean unknown. 5000 cannot occur in an RTP header, whose
    // payload type has seven bits.
    const std::vector<Case> cases = {
        {1, 8, "G711_A"},    {2, 0, "G711_u"},   {4, 4, "G723_63"}, {7, 18, "G729B"},    {12, 2, "G726_16"},
        {14, 5, "DVI4"},     {19, 101, "DTMF"},  {20, 19, "CN"},    {22, 9, "G722"},     {26, 109, "OPUS_WB"},
        {27, 110, "AMR_WB"}, {128, 102, "H264"}, {131, 35, "AV1"},  {192, 5000, "JRFB"}, {194, 5000, "VIDEO_CODER"},
        {21, 0, "RED"},      {200, 0, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.coder);
        EXPECT_EQ(media_default_payload_type(c.coder), c.pt);
        if (c.written) {
            EXPECT_STREQ(media_coder_name(c.coder), c.written);
        } else {
            EXPECT_EQ(media_coder_name(c.coder), nullptr);
        }
        if (c.written) {
            EXPECT_EQ(media_coder_from_name(c.written), c.coder);
        }
    }
    // Names are accepted with and without the underscore or hyphen variants shown, but case
    // counts: G711u is coder 2 while G711U is unknown. Unknown names and null both give 0.
    const std::vector<std::pair<const char*, uint32_t>> names = {{"G711A", 1}, {"G711_A", 1},   {"G711u", 2},
                                                                 {"G711U", 0}, {"OPUS-WB", 26}, {"JRFB2", 193},
                                                                 {"x", 0},     {nullptr, 0}};
    for (auto& [name, coder] : names) EXPECT_EQ(media_coder_from_name(name), coder) << (name ? name : "null");
    // Both tables end with an entry whose name is null, here at index 32 and 34. Adding a coder
    // moves that end, and these two numbers with it.
    EXPECT_EQ(MEDIA_CODER_NAMES[32].name, nullptr);
    EXPECT_EQ(MEDIA_CODER_NAMES_UNDERSCORE[34].name, nullptr);
    // For candidate types 0 is not available as "unknown", so a name that is not in the table, or
    // null, gives -1. In the other direction a number without a name gives null.
    EXPECT_EQ(ice_candidate_type_from_name("RELAY-TCP-SO"), 12);
    EXPECT_EQ(ice_candidate_type_from_name("PRFLX"), -1);
    EXPECT_EQ(ice_candidate_type_from_name(nullptr), -1);
    EXPECT_STREQ(ice_candidate_type_name(4), "HOST-TCP-PASSIVE");
    EXPECT_EQ(ice_candidate_type_name(2), nullptr);
}

// The channel side of an endpoint: what it was handed.
struct EndpointChannel : UMediaEndpoint {
    void RtpRecvResult(const uint8_t*, size_t length, uint32_t, int16_t lostBefore, bool) override {
        received.push_back({static_cast<int>(length), lostBefore});
    }
    void RtpSend(const uint8_t*, size_t length, uint32_t timestamp, int16_t advance, bool marker) override {
        sent.push_back({length, timestamp, advance, marker});
    }
    void RtcpSend(const uint8_t*, size_t) override {}
    void SctpRecvResult(const uint8_t*, size_t) override {}
    void SctpMessageAcked(uint32_t) override {}
    void SctpSend(const uint8_t*, size_t, uint32_t) override {}
    uint16_t GetRtpSequence() const override { return 0; }
    void SendFullIntraRequest(bool) override {}
    void EventReceived(int, std::unique_ptr<MediaEventRecord>) override {}
    struct Sent {
        size_t length;
        uint32_t timestamp;
        int16_t advance;
        bool marker;
    };
    std::vector<std::pair<int, int16_t>> received;
    std::vector<Sent> sent;
};

// Without loop and network: the endpoint calls the channel directly, so the results can be read as
// soon as Recv or Send returns.
TEST(AudioEndpointFigures, LossAndOutOfOrderEventsAndTheirSums) {
    struct Case {
        const char* name;
        std::vector<int16_t> lostBefore;
        uint32_t lostSum, lostEvents, oooEvents;
        int32_t oooSum;
        bool line;
    };
    // A positive lostBefore adds to the loss, a negative one to the out-of-order figures. A gap of
    // three is one event with the sum 3; a duplicate, reported as -1, is one out-of-order event
    // with the sum -1.
    const std::vector<Case> cases = {
        {"nothing", {}, 0, 0, 0, 0, false},
        {"one packet", {0}, 0, 0, 0, 0, true},
        {"a duplicate", {0, -1}, 0, 0, 1, -1, true},
        {"a gap of three", {0, 3}, 3, 1, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EndpointChannel channel;
        // The endpoint keeps using the channel through a bare pointer, so the channel is declared
        // first and outlives it.
        AudioEndpoint e(MEDIA_TYPE_AUDIO, &channel, nullptr);
        const uint8_t payload[160] = {};
        for (int16_t l : c.lostBefore) e.Recv(payload, sizeof(payload), 0, l, true);
        EXPECT_EQ(channel.received.size(), c.lostBefore.size()) << "every payload reaches the channel first";
        EXPECT_EQ(e.Stats().lostSum, c.lostSum);
        EXPECT_EQ(e.Stats().lostEvents, c.lostEvents);
        EXPECT_EQ(e.Stats().oooEvents, c.oooEvents);
        // The sum is negative for packets out of order, so it is compared as a signed number.
        EXPECT_EQ(static_cast<int32_t>(e.Stats().oooSum), c.oooSum);
        EXPECT_EQ(!e.StatsLine().empty(), c.line);
        // Only the row with a single packet enters here. One packet spans no time, so its bitrate
        // must come out as 0.
        if (c.lostBefore.size() == 1) {
            EXPECT_NE(e.StatsLine().find("bitrate(160,0)=0 kbps"), std::string::npos);
        }
        // Length and timestamp pass through to the channel unchanged. The advance arrives as 0 and
        // the marker as false, although true is passed in.
        e.Send(payload, 20, 480, 7, 3, true);
        ASSERT_EQ(channel.sent.size(), 1u);
        EXPECT_EQ(channel.sent[0].length, 20u);
        EXPECT_EQ(channel.sent[0].timestamp, 480u);
        EXPECT_EQ(channel.sent[0].advance, 0);
        EXPECT_FALSE(channel.sent[0].marker);
    }
}

} // namespace
