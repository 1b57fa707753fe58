#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/client/service/socket_fixture.h"

namespace {

// A plain datagram socket of the test, bound to the loopback address.
class RawUdp {
public:
    explicit RawUdp(bool v6 = false) : v6(v6) {
        fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
        sockaddr_storage a{};
        socklen_t l;
        if (v6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&a);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            l = sizeof(*in6);
        } else {
            auto* in = reinterpret_cast<sockaddr_in*>(&a);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            l = sizeof(*in);
        }
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), l);
        l = sizeof(a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
        port = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                  : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    }
    ~RawUdp() { ::close(fd); }
    bool SendTo(const char* host, uint16_t to, const void* data, size_t length) {
        sockaddr_storage a{};
        socklen_t l;
        if (v6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&a);
            in6->sin6_family = AF_INET6;
            inet_pton(AF_INET6, host, &in6->sin6_addr);
            in6->sin6_port = htons(to);
            l = sizeof(*in6);
        } else {
            auto* in = reinterpret_cast<sockaddr_in*>(&a);
            in->sin_family = AF_INET;
            inet_pton(AF_INET, host, &in->sin_addr);
            in->sin_port = htons(to);
            l = sizeof(*in);
        }
        return ::sendto(fd, data, length, 0, reinterpret_cast<sockaddr*>(&a), l) == static_cast<ssize_t>(length);
    }
    int fd;
    uint16_t port = 0;
    bool v6;
};

using UdpTest = SocketTest;

TEST_F(UdpTest, BindReportsTheAnyAddressAndTheChosenPortAndAFailedBindKeepsTheSocket) {
    Peer& v4 = NewPeer("v4");
    Peer& v6 = NewPeer("v6");
    Peer& retry = NewPeer("retry");
    ISocket* a = Make(udp.get(), v4);
    ISocket* b = Make(udp.get(), v6, true);
    ISocket* c = Make(udp.get(), retry);
    sc->Do([&] {
          a->Bind(nullptr, 0);
          b->Bind(nullptr, 0);
          c->Bind("not an address", 0);
      })
        .Await("three results", [&] { return v4.bindResults && v6.bindResults && retry.bindResults; })
        .Do([&] {
            EXPECT_EQ(retry.bindPort, 0);
            EXPECT_FALSE(retry.shutdown);
            c->Bind("127.0.0.1:0", 5); // the port in the text replaces the argument
        })
        .Await("second bind", [&] { return retry.bindResults == 2; });
    CloseAll({&v4, &v6, &retry});
    ASSERT_TRUE(sc->Run());
    EXPECT_EQ(v4.bindAddress, "0.0.0.0");
    EXPECT_NE(v4.bindPort, 0);
    EXPECT_EQ(v6.bindAddress, "::");
    EXPECT_NE(v6.bindPort, 0);
    EXPECT_EQ(retry.bindAddress, "127.0.0.1");
    EXPECT_NE(retry.bindPort, 0);
    EXPECT_NE(retry.bindPort, 5);
    for (Peer* p : {&v4, &v6, &retry}) EXPECT_EQ(p->reason, SSR_NORMAL) << p->name;
}

TEST_F(UdpTest, ADatagramLongerThanTheBufferIsCutAndItsRestIsGone) {
    Peer& rx = NewPeer("receiver");
    ISocket* r = Make(udp.get(), rx);
    RawUdp raw;
    const auto big = pattern(1500, 3);
    const auto small = pattern(10, 4);
    uint8_t buffer[1000];
    sc->Do([&] { r->Bind("127.0.0.1", 0); })
        .Await("bound", [&] { return rx.bindPort != 0; })
        .Do([&] {
            ASSERT_TRUE(raw.SendTo("127.0.0.1", rx.bindPort, big.data(), big.size()));
            ASSERT_TRUE(raw.SendTo("127.0.0.1", rx.bindPort, small.data(), small.size()));
            r->Recv(buffer, sizeof(buffer));
        })
        .Await("first datagram", [&] { return rx.recvResults == 1; })
        .Do([&] {
            EXPECT_EQ(rx.lastLength, 1000u);
            EXPECT_EQ(0, std::memcmp(buffer, big.data(), 1000));
            r->Recv(buffer, sizeof(buffer));
        })
        .Await("second datagram", [&] { return rx.recvResults == 2; });
    CloseAll({&rx});
    ASSERT_TRUE(sc->Run());
    EXPECT_EQ(rx.lastLength, 10u);
    EXPECT_TRUE(rx.lastWasRecvFrom);
    EXPECT_EQ(rx.lastSourcePort, raw.port);
    EXPECT_TRUE(rx.lastSource == IPaddr::from_ipv4(127, 0, 0, 1));
    EXPECT_EQ(std::vector<uint8_t>(rx.received.end() - 10, rx.received.end()), small);
}

TEST_F(UdpTest, ConnectedSocketsReceiveWithRecvResultOthersWithRecvFromResult) {
    Peer& a = NewPeer("bound");
    Peer& b = NewPeer("connected");
    Peer& c = NewPeer("no port");
    ISocket* sa = Make(udp.get(), a);
    ISocket* sb = Make(udp.get(), b);
    ISocket* scn = Make(udp.get(), c);
    uint8_t bufA[64], bufB[64];
    const char ping[] = "ping", pong[] = "pong";
    sc->Do([&] { sa->Bind("127.0.0.1", 0); })
        .Await("bound", [&] { return a.bindPort != 0; })
        .Do([&] {
            sb->Connect(Addr("127.0.0.1", a.bindPort).c_str());
            scn->Connect("127.0.0.1"); // no port: accepted as port 0
        })
        .Await("connected", [&] { return b.connected && c.connected; })
        .Do([&] {
            sa->Recv(bufA, sizeof(bufA));
            sb->Recv(bufB, sizeof(bufB));
            sb->Send(ping, sizeof(ping));
        })
        .Await("a got ping", [&] { return a.recvResults == 1; })
        .Do([&] { sa->SendTo(pong, sizeof(pong), a.lastSource, a.lastSourcePort); })
        .Await("b got pong", [&] { return b.recvResults == 1; });
    CloseAll({&a, &b, &c});
    ASSERT_TRUE(sc->Run());
    EXPECT_TRUE(a.lastWasRecvFrom);
    EXPECT_FALSE(b.lastWasRecvFrom);
    EXPECT_STREQ(reinterpret_cast<char*>(bufA), ping);
    EXPECT_STREQ(reinterpret_cast<char*>(bufB), pong);
    EXPECT_EQ(a.sendResults, 1);
    EXPECT_EQ(b.sendResults, 1);
    EXPECT_EQ(c.reason, SSR_NORMAL);
}

// Every datagram dump (Send, SendTo, receive) masks Authorization values as stream dumps do;
// the datagrams themselves go out unchanged.
TEST_F(UdpTest, HexDumpsMaskAuthorizationValuesButTheDataIsSentUnchanged) {
    log.logFlags = LOG_UDP;
    Peer& a = NewPeer("bound");
    Peer& b = NewPeer("connected");
    ISocket* sa = Make(udp.get(), a);
    ISocket* sb = Make(udp.get(), b);
    const std::string request = "REGISTER sip:pbx.test SIP/2.0\r\nAuthorization: Digest ZZZZZZZZZZZZ\r\n\r\n";
    const std::string answer = "SIP/2.0 200 OK\r\nProxy-Authorization: Basic ZZZZZZZZ\r\n\r\n";
    uint8_t bufA[256], bufB[256];
    std::string trace;
    sc->Do([&] { sa->Bind("127.0.0.1", 0); })
        .Await("bound", [&] { return a.bindPort != 0; })
        .Do([&] { sb->Connect(Addr("127.0.0.1", a.bindPort).c_str()); })
        .Await("connected", [&] { return b.connected; })
        .Do([&] {
            testing::internal::CaptureStderr();
            sa->Recv(bufA, sizeof(bufA));
            sb->Recv(bufB, sizeof(bufB));
            sb->Send(request.data(), request.size());
        })
        .Await("request arrived", [&] { return a.recvResults == 1; })
        .Do([&] { sa->SendTo(answer.data(), answer.size(), a.lastSource, a.lastSourcePort); })
        .Await("answer arrived", [&] { return b.recvResults == 1; })
        .Do([&] {
            log.logFlags = 0;
            trace = testing::internal::GetCapturedStderr();
        });
    CloseAll({&a, &b});
    ASSERT_TRUE(sc->Run());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bufA), a.lastLength), request);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bufB), b.lastLength), answer);
    EXPECT_EQ(trace.find("ZZZZ"), std::string::npos);
    EXPECT_EQ(trace.find("5A 5A"), std::string::npos);
    EXPECT_NE(trace.find("2A 2A 2A 2A"), std::string::npos); // the masked values are dumped
    EXPECT_NE(trace.find("52 45 47 49"), std::string::npos); // "REGI": the rest is not masked
}

TEST_F(UdpTest, PacketInfoTellsTheLocalAddressOfTheLastDatagram) {
    for (bool v6 : {false, true}) {
        SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
        Peer& rx = NewPeer("receiver");
        ISocket* r = Make(udp.get(), rx, v6);
        RawUdp raw(v6);
        uint8_t buffer[64];
        std::vector<std::string> seen;
        const std::vector<const char*> targets =
            v6 ? std::vector<const char*>{"::1"} : std::vector<const char*>{"127.0.0.1", "127.0.0.2"};
        sc->Do([&] { r->Bind(nullptr, 0); }).Await("bound", [&] { return rx.bindPort != 0; });
        for (size_t i = 0; i < targets.size(); ++i) {
            sc->Do([&, i] {
                  raw.SendTo(targets[i], rx.bindPort, "x", 1);
                  r->Recv(buffer, sizeof(buffer));
              })
                .Await("datagram", [&, i] { return rx.recvResults == static_cast<int>(i + 1); })
                .Do([&] {
                    char local[64] = "";
                    uint16_t port = 0;
                    r->GetLocalAddress(local, sizeof(local), &port);
                    seen.push_back(local);
                    EXPECT_EQ(port, rx.bindPort);
                });
        }
        CloseAll({&rx});
        bool ok = sc->Run();
        EXPECT_EQ(seen, std::vector<std::string>(targets.begin(), targets.end()));
        TearDown(); // a fresh loop for the next family, while this one's peers exist
        SetUp();
        ASSERT_TRUE(ok);
    }
}

TEST_F(UdpTest, MulticastGroupIsReceived) {
    Peer& rx = NewPeer("receiver");
    ISocket* r = Make(udp.get(), rx);
    int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    unsigned char loop = 1;
    ::setsockopt(sender, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
    uint8_t buffer[64];
    bool joined = false;
    sc->Do([&] { r->Bind("239.255.42.17", 0); })
        .Await("bind result", [&] { return rx.bindResults == 1; })
        .Do([&] {
            joined = rx.bindPort != 0;
            if (!joined) return;
            r->Recv(buffer, sizeof(buffer));
            sockaddr_in group{};
            group.sin_family = AF_INET;
            inet_pton(AF_INET, "239.255.42.17", &group.sin_addr);
            group.sin_port = htons(rx.bindPort);
            ::sendto(sender, "group", 5, 0, reinterpret_cast<sockaddr*>(&group), sizeof(group));
        })
        .Await("datagram", [&] { return !joined || rx.recvResults == 1; });
    CloseAll({&rx});
    ASSERT_TRUE(sc->Run());
    ::close(sender);
    if (!joined) GTEST_SKIP() << "no interface here can join a multicast group";
    EXPECT_EQ(rx.bindAddress, "0.0.0.0");
    EXPECT_EQ(std::string(rx.received.begin(), rx.received.end()), "group");
}

TEST_F(UdpTest, TrafficClassDefaultsToExpeditedForwarding) {
    Peer& p = NewPeer("p");
    ISocket* s = Make(udp.get(), p);
    std::vector<int> classes;
    auto tos = [&] {
        int v = -1;
        socklen_t l = sizeof(v);
        ::getsockopt(socket_fd(s), IPPROTO_IP, IP_TOS, &v, &l);
        return v;
    };
    classes.push_back(tos());
    for (int k : {0, 1, 2, 7}) {
        s->SetQoS(k);
        classes.push_back(tos());
    }
    CloseAll({&p});
    ASSERT_TRUE(sc->Run());
    EXPECT_EQ(classes, (std::vector<int>{0xB8, 0x68, 0x88, 0xB8, 0x68}));
}

TEST_F(UdpTest, ShutdownCancelsThePendingReceiveAndDropsLaterSendsAndTheSocketCanBeBoundAgain) {
    Peer& p = NewPeer("p");
    ISocket* s = Make(udp.get(), p);
    uint8_t buffer[64];
    sc->Do([&] { s->Bind("127.0.0.1", 0); })
        .Await("bound", [&] { return p.bindPort != 0; })
        .Do([&] {
            s->Recv(buffer, sizeof(buffer));
            s->SendTo("x", 1, IPaddr::from_ipv4(127, 0, 0, 1), 0); // the system refuses port 0: still a result
        })
        .Await("send result", [&] { return p.sendResults == 1; })
        .Do([&] {
            s->Shutdown();
            s->Send("y", 1);
        })
        .Await("closed", [&] { return p.shutdown; })
        .Do([&] {
            p.shutdown = false;
            s->Bind("127.0.0.1", 0);
        })
        .Await("bound again", [&] { return p.bindResults == 2; });
    CloseAll({&p});
    ASSERT_TRUE(sc->Run());
    EXPECT_EQ(p.events, (std::vector<std::string>{"bind", "send", "canceled", "shutdown", "bind", "shutdown"}));
    EXPECT_EQ(p.canceledBuffer, buffer);
}

// A datagram that nobody asks for yet waits in the system; the loop must not spin on it meanwhile.
TEST_F(UdpTest, ADatagramWaitingForItsReceiveLeavesTheLoopIdle) {
    Peer& rx = NewPeer("receiver");
    ISocket* r = Make(udp.get(), rx);
    RawUdp raw;
    Pause pause(iomux.get(), sc.get());
    double cpuBefore = 0, cpuDuring = 0;
    uint8_t buffer[16];
    sc->Do([&] { r->Bind("127.0.0.1", 0); })
        .Await("bound", [&] { return rx.bindResults == 1; })
        .Do([&] {
            ASSERT_TRUE(raw.SendTo("127.0.0.1", rx.bindPort, "late", 4));
            cpuBefore = thread_cpu_ms();
            pause.Start(300);
        })
        .Await("pause over", [&] { return pause.over; })
        .Do([&] {
            cpuDuring = thread_cpu_ms() - cpuBefore;
            r->Recv(buffer, sizeof(buffer));
        })
        .Await("received", [&] { return rx.recvResults == 1; });
    CloseAll({&rx});
    ASSERT_TRUE(sc->Run());
    EXPECT_EQ(std::string(rx.received.begin(), rx.received.end()), "late");
    EXPECT_LT(cpuDuring, 100.0) << "the loop was busy while the datagram waited";
}

TEST(UdpDeathTest, BindingABoundSocketStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            LoneSocket<ClientUDPSocketProvider> u(CreateUDPSocketProvider);
            ISocket* s = u.Make();
            s->Bind("127.0.0.1", 0);
            s->Bind("127.0.0.1", 0);
        },
        "UDPSocket::Bind called but socketState != SST_OPENED");
}

} // namespace
