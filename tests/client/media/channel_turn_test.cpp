// The channel's TURN side against coturn in a namespace of its own: both components allocated
// next to each other, relayed data, the servers' text with an alternate (an unreachable first
// server yields to it, a server named twice is one), TURN over TCP with padded ChannelData, and
// failures reported to the call with their source.

#include "client/media/channel_turn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/core/debug.h"
#include "client/media/media_supervision.h"
#include "client/service/clientsockets.h"
#include "tests/client/media/turn_site.h"
#include "tests/support/loop_driver.h"
#include "tests/support/netns.h"
#include "tests/support/session_bus.h"
#include "tests/support/stun_server.h"
#include "tests/support/temp_root.h"
#include "tests/support/tinyproxy_peer.h"

namespace channel_turn_test {

using turn_site::CLIENT;
using turn_site::Site;
using Peer = turn_site::RelayPeer;
constexpr const char* NOBODY = "198.51.100.9"; // an address of the link without a host

// IPaddr holds 16 bytes with an IPv4 address in the last four, already in network order. Only the
// port needs converting. The result is meaningful for IPv4 addresses alone.
sockaddr_in v4(const IPaddr& address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    std::memcpy(&a.sin_addr, address.b + 12, 4);
    return a;
}

IPaddr ip(const char* text) {
    return IPaddr::from_str(text);
}

// Switches on the TURN log category. ChannelTurn gets a pointer to it, so it has to live longer
// than the TURN side.
class Log : public IInstanceLog {
public:
    Log() { logFlags = LOG_TURN; }
    const char* GetAppName() const override { return "test"; }
    const char* GetAppDomain() const override { return "channel-turn"; }
};

// A UDP socket of the stand-in channel, registered with the loop.
class Udp : public UIoContext {
public:
    Udp(IIoMux* mux, std::function<void(uint8_t*, size_t, const IPaddr&, uint16_t)> received)
        : mux(mux), received(std::move(received)) {
        // Non-blocking is essential: IoContextNotify reads until recvfrom has nothing left, and a
        // blocking socket would stop the whole loop there.
        int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // Port 0 lets the kernel choose a free port. getsockname then reads back which one it was.
        sockaddr_in local = v4(ip(CLIENT), 0);
        EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
        socklen_t length = sizeof(local);
        ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length);
        port = ntohs(local.sin_port);
        mux->FDRegister(s, this, false);
    }
    // The descriptor is given up through the mux it was registered with, so the mux must outlive
    // this object.
    ~Udp() override { mux->FDClose(this); }
    void SendTo(const uint8_t* data, size_t length, const IPaddr& address, uint16_t to) {
        sockaddr_in a = v4(address, to);
        ::sendto(fd, data, length, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    void IoContextNotify(bool read, bool, int) override {
        if (!read) return;
        // Reads every waiting datagram in one notification, handing each to the callback before
        // the next overwrites the buffer.
        for (;;) {
            uint8_t buffer[8192];
            sockaddr_in from{};
            socklen_t length = sizeof(from);
            ssize_t n = ::recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 0) return;
            IPaddr source;
            source.b[10] = source.b[11] = 0xff;
            std::memcpy(source.b + 12, &from.sin_addr, 4);
            received(buffer, static_cast<size_t>(n), source, ntohs(from.sin_port));
        }
    }

    IIoMux* mux;
    std::function<void(uint8_t*, size_t, const IPaddr&, uint16_t)> received;
    uint16_t port = 0;
};

// The system's proxy settings for the test: a data folder of its own whose proxy.conf names the
// proxy or a PAC script (or neither, whatever the environment says).
class ProxySettings {
public:
    // The constructor writes proxy.conf, so an object of this class has to exist before anything
    // that reads the settings. An empty url or pacUrl leaves that entry blank.
    ProxySettings(const std::string& url, const std::string& pacUrl)
        : folder(MakeFolder()), env("TABULO_DATA_DIR", folder) {
        std::ofstream(folder + "/proxy.conf")
            << "http_proxy=" << url << "\nhttps_proxy=\nall_proxy=\nno_proxy=\nauto_proxy=" << pacUrl << "\n";
    }
    ~ProxySettings() {
        // With an error_code remove_all reports failure without throwing, which a destructor must
        // not do.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

private:
    static std::string MakeFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "turn-data-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why the pattern is a modifiable string.
        // On failure the folder name is empty.
        return ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    // Must stay declared before env, whose initializer reads it.
    std::string folder;
    kolt_test::ScopedEnv env;
};

// The channel around the TURN side: its two UDP sockets, its timers, and what it was told.
class Channel : public ChannelTurnOwner {
public:
    Channel(IIoMux* mux, const std::string& text, const char* password = StunServerPeer::TURN_PASSWORD,
            const std::string& proxy = "", const std::string& pacUrl = "")
        : proxySettings(proxy, pacUrl), tcp(CreateTCPSocketProvider()), timers(mux),
          rtpSocket(mux, [this](uint8_t* d, size_t n, const IPaddr& a, uint16_t p) { Receive(0, d, n, a, p); }),
          rtcpSocket(mux, [this](uint8_t* d, size_t n, const IPaddr& a, uint16_t p) { Receive(1, d, n, a, p); }) {
        ChannelTurnSettings s;
        s.iomux = mux;
        s.tcp = tcp.get();
        s.log = &log;
        s.text = text;
        s.user = StunServerPeer::TURN_USER;
        s.password = password;
        s.stunSlow = true; // a first answer over TCP may take longer than 500 ms
        // Created last, because the settings point at the provider, the log and the timers. No
        // traffic is expected until a test calls Start.
        turn = std::make_unique<ChannelTurn>(s, timers, this);
    }
    // The result vectors are declared after turn and would be destroyed before it. Resetting turn
    // first means that a callback during its destruction still finds them, the sockets and the
    // timers alive.
    ~Channel() { turn.reset(); }

    void ChannelTurnSendTo(int component, const uint8_t* data, size_t length, const IPaddr& address,
                           uint16_t port) override {
        // Noted before sending, so the list shows the order of the attempts, including those to an
        // address where nobody answers.
        sentTo.push_back({address, port});
        (component ? rtcpSocket : rtpSocket).SendTo(data, length, address, port);
    }
    void ChannelTurnGathered(bool found, const IPaddr& relayed, uint16_t rtpPort, uint16_t rtcpPort) override {
        // A count rather than a flag, so that a test can tell one report from two.
        gathered++;
        relayedFound = found;
        relayedAddress = relayed;
        relayedRtp = rtpPort;
        relayedRtcp = rtcpPort;
    }
    void ChannelTurnEvent(uint32_t code, const std::string& text, const char* source) override {
        failures.push_back({code, text, source});
    }
    void ChannelTurnStream(int component, uint8_t* frame, size_t length, const IPaddr& server, uint16_t port) override {
        // The length of the whole frame as it came from the stream, with ChannelData header and
        // padding, before Receive unwraps it.
        streamFrames.push_back(length);
        Receive(component, frame, length, server, port);
    }
    void ChannelTurnSettled() override { settled++; }
    // The channel's receive path as far as TURN goes: what is left is a peer's packet.
    void Receive(int component, uint8_t* data, size_t length, const IPaddr& source, uint16_t port) {
        // Received may change the pointer, length, address and port it is given, so it works on
        // copies and the original data pointer stays available for the comparison below.
        IPaddr from = source;
        uint16_t fromPort = port;
        uint8_t* d = data;
        size_t n = length;
        // True means that TURN has used up the packet, for example a server's answer, and nothing
        // is left for the channel.
        if (turn->Received(component, &d, &n, &from, &fromPort)) return;
        // A moved pointer marks relayed data whose TURN header was stripped. For "rtcp in" over
        // TCP the 12-byte frame leaves n at 7 and from at the peer's address. A packet that TURN
        // left untouched isn't relayed data and isn't recorded.
        if (d != data) peerData.push_back({component, std::string(reinterpret_cast<char*>(d), n), from, fromPort});
    }

    struct Failure {
        uint32_t code;
        std::string text, source;
    };
    struct PeerData {
        int component;
        std::string text;
        IPaddr from;
        uint16_t port;
    };
    struct Dest {
        IPaddr address;
        uint16_t port;
    };

    // Declaration order matters from here to turn: the proxy settings must be in place before the
    // socket provider is created, and the TURN side uses all the members above it.
    Log log;
    ProxySettings proxySettings;
    std::unique_ptr<ISocketProvider> tcp;
    MediaChannelTimers timers;
    Udp rtpSocket, rtcpSocket;
    std::unique_ptr<ChannelTurn> turn;
    // Counts the reports of finished gathering, successful or not; relayedFound tells which.
    int gathered = 0;
    int settled = 0;
    bool relayedFound = false;
    IPaddr relayedAddress;
    uint16_t relayedRtp = 0, relayedRtcp = 0;
    std::vector<Failure> failures;
    std::vector<PeerData> peerData;
    std::vector<Dest> sentTo;
    std::vector<size_t> streamFrames;
};

// Allocation of both components, relayed data both ways, then the release.
void RelayBothWays(LoopDriver& loop, Channel& c, Peer& peer) {
    loop.OnLoop([&] { c.turn->Start(); });
    ASSERT_TRUE(loop.Await([&] { return c.gathered == 1; }));
    loop.OnLoop([&] {
        EXPECT_TRUE(c.relayedFound);
        EXPECT_EQ(c.relayedAddress, ip(StunServerPeer::SERVER));
        // RTP conventionally uses an even port with RTCP on the next one, so the relay has to hand
        // out a pair.
        EXPECT_EQ(c.relayedRtp % 2, 0);
        EXPECT_EQ(c.relayedRtcp, c.relayedRtp + 1); // the port the RTP allocation reserved
        // The peer has a single socket, so its port stands for both RTP and RTCP.
        c.turn->Bind(peer.Address(), peer.port, peer.port);
    });
    // A TURN server drops a peer's packets until the client has a permission for it, which the
    // channel binding installs. Sending earlier could lose the data.
    ASSERT_TRUE(loop.Await([&] { return c.turn->Client(TURN_COMPONENT_RTP).isBound(peer.Address(), peer.port); }));
    loop.OnLoop([&] {
        const std::string out = "rtp out";
        c.turn->Send(TURN_COMPONENT_RTP, reinterpret_cast<const uint8_t*>(out.data()), out.size(), peer.Address(),
                     peer.port);
    });
    EXPECT_EQ(peer.Receive(), "rtp out");
    // Goes to the relayed address, not to the client: the server has to wrap it and pass it on.
    peer.SendTo(c.relayedAddress, c.relayedRtp, "rtp in");
    ASSERT_TRUE(loop.Await([&] { return !c.peerData.empty(); }));
    loop.OnLoop([&] {
        // The source must be the peer itself, not the TURN server that delivered the packet.
        EXPECT_EQ(c.peerData[0].component, TURN_COMPONENT_RTP);
        EXPECT_EQ(c.peerData[0].text, "rtp in");
        EXPECT_EQ(c.peerData[0].from, peer.Address());
        EXPECT_EQ(c.peerData[0].port, peer.port);
        EXPECT_TRUE(c.failures.empty());
        c.turn->Release();
    });
    // Releasing takes an exchange with the server. Waiting for both clients lets a failure during
    // the release show up in the last check.
    ASSERT_TRUE(loop.Await([&] {
        return c.turn->Client(TURN_COMPONENT_RTP).state() == TURN_IDLE &&
               c.turn->Client(TURN_COMPONENT_RTCP).state() == TURN_IDLE;
    }));
    loop.OnLoop([&] { EXPECT_TRUE(c.failures.empty()); });
}

TEST(ChannelTurn, BothComponentsOverUdp) {
    // The site comes first because a socket belongs to the network namespace that is current when
    // it is created.
    Site site;
    REQUIRE_SITE(site);
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    LoopDriver loop(mux.get());
    Channel c(mux.get(), StunServerPeer::SERVER);
    Peer peer;
    loop.Play([&] {
        RelayBothWays(loop, c, peer);
        loop.OnLoop([&] {
            // one server named once: nothing went elsewhere
            for (const Channel::Dest& d : c.sentTo) EXPECT_EQ(d.address, ip(StunServerPeer::SERVER));
        });
    });
}

TEST(ChannelTurn, UnreachableFirstServerYieldsToTheAlternate) {
    Site site;
    REQUIRE_SITE(site);
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    LoopDriver loop(mux.get());
    Channel c(mux.get(), std::string(NOBODY) + "," + StunServerPeer::SERVER);
    Peer peer;
    loop.Play([&] {
        // The alternate is known from the text alone, before anything has been sent.
        loop.OnLoop([&] { EXPECT_TRUE(c.turn->AlternatePending()); });
        RelayBothWays(loop, c, peer);
        loop.OnLoop([&] {
            EXPECT_EQ(c.turn->Server().host, StunServerPeer::SERVER);
            // Once a server has answered, the choice is final and no alternate is left.
            EXPECT_FALSE(c.turn->AlternatePending());
            // the first Allocate went to both
            ASSERT_GE(c.sentTo.size(), 2u);
            // Entries 0 and 1 are the first attempts in the order of the text. Retransmissions may
            // follow them, hence the lower bound on the size above.
            EXPECT_EQ(c.sentTo[0].address, ip(NOBODY));
            EXPECT_EQ(c.sentTo[1].address, ip(StunServerPeer::SERVER));
        });
    });
}

TEST(ChannelTurn, AServerNamedTwiceIsOne) {
    NetNs ns;
    REQUIRE_NETNS(ns);
    ASSERT_TRUE(ns.AddRoutedLink("m0", std::string(CLIENT) + "/24"));
    struct Case {
        const char* text;
        bool alternate;
    } cases[] = {{"203.0.113.1,203.0.113.1:3478", false},
                 {"203.0.113.1,203.0.113.1:3479", true},
                 {"203.0.113.1", false},
                 {",203.0.113.1", false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
        LoopDriver loop(mux.get());
        Channel c(mux.get(), k.text);
        loop.Play([&] {
            loop.OnLoop([&] { c.turn->Start(); });
            // No TURN server runs in this namespace, so the test waits for the first packet sent,
            // not for an answer. A real alternate is therefore still pending at the check.
            ASSERT_TRUE(loop.Await([&] { return !c.sentTo.empty(); }));
            loop.OnLoop([&] {
                EXPECT_EQ(c.turn->AlternatePending(), k.alternate);
                EXPECT_EQ(c.turn->Server().host, "203.0.113.1");
                c.turn->Release();
            });
        });
    }
}

TEST(ChannelTurn, WrongPasswordReportsTheServersCodeFromTheRtpClient) {
    Site site;
    REQUIRE_SITE(site);
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    LoopDriver loop(mux.get());
    Channel c(mux.get(), StunServerPeer::SERVER, "wrong");
    loop.Play([&] {
        loop.OnLoop([&] { c.turn->Start(); });
        ASSERT_TRUE(loop.Await([&] { return !c.failures.empty(); }));
        loop.OnLoop([&] {
            // Gathering is reported even when it fails, so that the call can go on without a
            // relayed address.
            EXPECT_EQ(c.gathered, 1);
            EXPECT_FALSE(c.relayedFound);
            // A single report, from the RTP client, although two components were to be allocated.
            ASSERT_EQ(c.failures.size(), 1u);
            EXPECT_EQ(c.failures[0].code, 0x51401u);
            EXPECT_EQ(c.failures[0].text, "Unauthorized");
            EXPECT_EQ(c.failures[0].source, "TURN-RTP");
        });
    });
}

TEST(ChannelTurn, OverTcpWithPaddedChannelDataUntilTheServerDies) {
    // With --no-udp coturn doesn't serve clients over UDP, so an allocation can only have come
    // about over TCP. Readiness must be probed over TCP as well.
    Site site({"--no-udp"}, StunServerPeer::TcpReady());
    REQUIRE_SITE(site);
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    LoopDriver loop(mux.get());
    Channel c(mux.get(), std::string(StunServerPeer::SERVER) + "?transport=tcp");
    Peer peer;
    loop.Play([&] {
        loop.OnLoop([&] { c.turn->Start(); });
        ASSERT_TRUE(loop.Await([&] { return c.gathered == 1; }));
        loop.OnLoop([&] {
            EXPECT_TRUE(c.relayedFound);
            EXPECT_EQ(c.relayedRtcp, c.relayedRtp + 1);
            EXPECT_TRUE(c.sentTo.empty()); // nothing over UDP
            c.turn->Bind(peer.Address(), peer.port, peer.port);
        });
        // This test takes the RTCP component, while RelayBothWays covers RTP.
        ASSERT_TRUE(loop.Await([&] { return c.turn->Client(TURN_COMPONENT_RTCP).isBound(peer.Address(), peer.port); }));
        peer.SendTo(c.relayedAddress, c.relayedRtcp, "rtcp in");
        ASSERT_TRUE(loop.Await([&] { return !c.peerData.empty(); }));
        loop.OnLoop([&] {
            EXPECT_EQ(c.peerData[0].component, TURN_COMPONENT_RTCP);
            EXPECT_EQ(c.peerData[0].text, "rtcp in");
            // TURN over a stream pads ChannelData to a multiple of four: a 4-byte header and 7
            // bytes of text make 11, sent as 12. The text check above shows that the padding byte
            // doesn't reach the channel.
            EXPECT_EQ(c.streamFrames.back(), 12u); // 4 + 7, padded
        });
        // Each component has a TCP connection of its own, so the server's end must produce two
        // failures.
        site.server->Kill();
        ASSERT_TRUE(loop.Await([&] { return c.failures.size() == 2; }));
        loop.OnLoop([&] {
            for (const Channel::Failure& f : c.failures) {
                EXPECT_EQ(f.code, 0x51004u);
                EXPECT_EQ(f.text, "Abnormal shutdown");
            }
            // One failure from each client. Which comes first isn't fixed, so only the difference
            // is checked.
            EXPECT_NE(c.failures[0].source, c.failures[1].source);
        });
    });
}

TEST(ChannelTurn, OverTcpTheFirstConnectionWins) {
    Site site({"--no-udp"}, StunServerPeer::TcpReady());
    REQUIRE_SITE(site);
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    LoopDriver loop(mux.get());
    // "?tcp" is accepted as a short form of "?transport=tcp". The first server's address has no
    // host, so its connection can't be established.
    Channel c(mux.get(), std::string(NOBODY) + "?tcp," + StunServerPeer::SERVER + "?tcp");
    Peer peer;
    int settledBefore = 0;
    loop.Play([&] {
        loop.OnLoop([&] { c.turn->Start(); });
        ASSERT_TRUE(loop.Await([&] { return c.gathered == 1; }));
        loop.OnLoop([&] {
            EXPECT_TRUE(c.relayedFound);
            EXPECT_EQ(c.turn->Server().host, StunServerPeer::SERVER);
            EXPECT_FALSE(c.turn->AlternatePending());
            // Settled is about connections, not about gathering: it stays false while an
            // allocation is in use.
            EXPECT_FALSE(c.turn->Settled()); // its connections stand
            // The owner may already have been told of settling before this point, so the test
            // compares with this count instead of expecting 1.
            settledBefore = c.settled;
            c.turn->Release();
        });
        // An idle client has given up its allocation, but its TCP connection may end later, so
        // Settled is awaited separately.
        ASSERT_TRUE(loop.Await([&] { return c.turn->Client(TURN_COMPONENT_RTP).state() == TURN_IDLE; }));
        loop.OnLoop([&] { EXPECT_TRUE(c.failures.empty()); });
        // the owner hears when the last connection is gone: then it may delete the TURN side
        ASSERT_TRUE(loop.Await([&] { return c.turn->Settled(); }));
        loop.OnLoop([&] { EXPECT_GT(c.settled, settledBefore); });
    });
}

// A TCP server is reached through the system's HTTP proxy: one tunnel per component, each to the
// server as configured.
TEST(ChannelTurn, OverTcpThroughTheSystemsProxy) {
    if (!TinyproxyPeer::Installed()) GTEST_SKIP() << "tinyproxy is not installed";
    Site site({"--no-udp"}, StunServerPeer::TcpReady());
    REQUIRE_SITE(site);
    // The second argument is the port to which the proxy permits tunnels, here the TURN server's.
    TinyproxyPeer proxy(CLIENT, StunServerPeer::PORT);
    ASSERT_TRUE(proxy.ready) << proxy.log;
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    LoopDriver loop(mux.get());
    Channel c(mux.get(), std::string(StunServerPeer::SERVER) + "?tcp", StunServerPeer::TURN_PASSWORD, proxy.Url());
    Peer peer;
    loop.Play([&] {
        loop.OnLoop([&] { c.turn->Start(); });
        ASSERT_TRUE(loop.Await([&] { return c.gathered == 1; }));
        // Seeing the tunnel in the proxy's log proves the route. A direct connection would give
        // the same relayed address.
        EXPECT_TRUE(proxy.WaitFor("CONNECT 203.0.113.1:3478"));
        EXPECT_TRUE(proxy.WaitFor("CONNECT 203.0.113.1:3478"));
        loop.OnLoop([&] {
            EXPECT_TRUE(c.relayedFound);
            EXPECT_EQ(c.relayedRtcp, c.relayedRtp + 1);
            EXPECT_EQ(c.turn->Server().host, CLIENT); // the proxy stands in for the server
            c.turn->Bind(peer.Address(), peer.port, peer.port);
        });
        ASSERT_TRUE(loop.Await([&] { return c.turn->Client(TURN_COMPONENT_RTP).isBound(peer.Address(), peer.port); }));
        // Data must also pass through the tunnel after the allocation, not just the handshake.
        peer.SendTo(c.relayedAddress, c.relayedRtp, "through the proxy");
        ASSERT_TRUE(loop.Await([&] { return !c.peerData.empty(); }));
        loop.OnLoop([&] {
            EXPECT_EQ(c.peerData[0].text, "through the proxy");
            c.turn->Release();
        });
        ASSERT_TRUE(loop.Await([&] {
            return c.turn->Client(TURN_COMPONENT_RTP).state() == TURN_IDLE &&
                   c.turn->Client(TURN_COMPONENT_RTCP).state() == TURN_IDLE;
        }));
        loop.OnLoop([&] { EXPECT_TRUE(c.failures.empty()); });
    });
}

// A PAC script served in the namespace, evaluated by glib-networking's PAC runner on a session bus of
// the test's own.
class PacSite {
public:
    // If the folder can't be made, the constructor returns early with served false and bus null,
    // and Ready reports it.
    explicit PacSite(const std::string& script) {
        std::string pattern = (std::filesystem::temp_directory_path() / "turn-pac-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return;
        folder = pattern;
        std::ofstream(folder + "/proxy.pac") << script;
        // Python's -u switches off output buffering. Without it the "Serving HTTP" line could sit
        // in the buffer of the piped stdout and the read below would wait for it.
        server.Start({"/usr/bin/python3", "-u", "-m", "http.server", "--bind", CLIENT, "--directory", folder,
                      std::to_string(PORT)});
        // The server prints this line once it is listening, so the script can be fetched from then
        // on.
        served = server.ReadLine().find("Serving HTTP") != std::string::npos;
        bus = std::make_unique<kolt_test::PrivateSessionBus>();
    }
    ~PacSite() {
        // The session bus goes first, then the web server, and last the folder that it serves
        // from.
        bus.reset();
        server.Stop();
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    static bool Installed() { return ::access("/usr/libexec/glib-pacrunner", X_OK) == 0; }
    // served is tested first: it is false whenever bus was never created, so the null pointer
    // isn't followed.
    bool Ready() const { return served && bus->Ready(); }
    std::string Url() const { return "http://" + std::string(CLIENT) + ":" + std::to_string(PORT) + "/proxy.pac"; }

    static constexpr uint16_t PORT = 8080;
    std::string folder;
    PeerProcess server;
    bool served = false;
    std::unique_ptr<kolt_test::PrivateSessionBus> bus;
};

// The PAC script that proxy.conf names decides per server: the server it names is reached through
// tinyproxy's tunnel, any other one directly.
TEST(ChannelTurn, OverTcpAPacScriptChoosesTheProxyPerServer) {
    if (!TinyproxyPeer::Installed()) GTEST_SKIP() << "tinyproxy is not installed";
    if (!PacSite::Installed()) GTEST_SKIP() << "glib-networking-services is missing";
    struct Case {
        const char* named; // the host the script sends through the proxy
        bool tunnel;
    };
    for (const Case& k : {Case{StunServerPeer::SERVER, true}, Case{"203.0.113.77", false}}) {
        SCOPED_TRACE(k.named);
        Site site({"--no-udp"}, StunServerPeer::TcpReady());
        REQUIRE_SITE(site);
        // The proxy runs in both cases, so a direct connection is the script's choice and not the
        // result of a missing proxy.
        TinyproxyPeer proxy(CLIENT, StunServerPeer::PORT);
        ASSERT_TRUE(proxy.ready) << proxy.log;
        PacSite pac("function FindProxyForURL(url, host) {\n  if (host == \"" + std::string(k.named) +
                    "\") return \"PROXY " + proxy.Address() + "\";\n  return \"DIRECT\";\n}\n");
        ASSERT_TRUE(pac.Ready());
        std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
        LoopDriver loop(mux.get());
        // The fixed proxy is left empty, so that the PAC script alone decides.
        Channel c(mux.get(), std::string(StunServerPeer::SERVER) + "?tcp", StunServerPeer::TURN_PASSWORD, "",
                  pac.Url());
        loop.Play([&] {
            loop.OnLoop([&] { c.turn->Start(); });
            ASSERT_TRUE(loop.Await([&] { return c.gathered == 1; }));
            loop.OnLoop([&] {
                EXPECT_TRUE(c.relayedFound);
                // the proxy stands in for the server when the script chose it
                EXPECT_EQ(c.turn->Server().host, k.tunnel ? CLIENT : StunServerPeer::SERVER);
                c.turn->Release();
            });
            // Lets the connections end before this round's proxy, script server and namespace are
            // taken down.
            ASSERT_TRUE(loop.Await([&] { return c.turn->Settled(); }));
            loop.OnLoop([&] { EXPECT_TRUE(c.failures.empty()); });
        });
        if (k.tunnel) {
            // Only the tunnel case can look for a log line. For the direct one the server's host,
            // checked above, is the evidence.
            EXPECT_TRUE(proxy.WaitFor("CONNECT 203.0.113.1:3478")) << proxy.log;
        }
    }
}

TEST(ChannelTurn, AProxyRefusingTheServersPortFailsTheAllocation) {
    if (!TinyproxyPeer::Installed()) GTEST_SKIP() << "tinyproxy is not installed";
    Site site({"--no-udp"}, StunServerPeer::TcpReady());
    REQUIRE_SITE(site);
    // Tunnels are permitted to port 443 alone, so the CONNECT to the TURN server's port 3478 is
    // refused.
    TinyproxyPeer proxy(CLIENT, 443);
    ASSERT_TRUE(proxy.ready) << proxy.log;
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    LoopDriver loop(mux.get());
    Channel c(mux.get(), std::string(StunServerPeer::SERVER) + "?tcp", StunServerPeer::TURN_PASSWORD, proxy.Url());
    loop.Play([&] {
        loop.OnLoop([&] { c.turn->Start(); });
        ASSERT_TRUE(loop.Await([&] { return !c.failures.empty(); }));
        loop.OnLoop([&] {
            EXPECT_EQ(c.gathered, 1);
            EXPECT_FALSE(c.relayedFound);
            // A refused tunnel gives the same code as a connection that breaks later. Only the
            // first failure is examined, since the RTCP client may report one too.
            EXPECT_EQ(c.failures[0].code, 0x51004u);
            EXPECT_EQ(c.failures[0].source, "TURN-RTP");
        });
    });
}

TEST(ChannelTurn, AServerNameWithoutAddressIsReported) {
    NetNs ns;
    REQUIRE_NETNS(ns);
    // no route out: the lookup fails at once instead of waiting for a name server
    ASSERT_TRUE(ns.AddLinkUp("m0") && ns.Ip("addr add " + std::string(CLIENT) + "/24 dev m0"));
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    LoopDriver loop(mux.get());
    // The top-level domain "invalid" is reserved and never resolves.
    Channel c(mux.get(), "turn.invalid");
    loop.Play([&] {
        loop.OnLoop([&] { c.turn->Start(); });
        ASSERT_TRUE(loop.Await([&] { return c.gathered == 1; }));
        loop.OnLoop([&] {
            EXPECT_FALSE(c.relayedFound);
            ASSERT_EQ(c.failures.size(), 1u);
            EXPECT_EQ(c.failures[0].code, 0x50007u);
            // The text counts servers from 1, in the order in which they were configured.
            EXPECT_EQ(c.failures[0].text, "DNS name of TURN server 1 could not be resolved");
            // The source is "RTP", not the "TURN-RTP" seen when a TURN client itself fails:
            // without an address there is no server to talk to.
            EXPECT_EQ(c.failures[0].source, "RTP");
            EXPECT_TRUE(c.sentTo.empty());
        });
    });
}

} // namespace channel_turn_test
