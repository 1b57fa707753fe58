/*
 * Drives real sockets over loopback, multicast and test links, and checks what the client's socket
 * layer counts, reports, closes and reopens. Each scripted test queues Do steps and Await
 * conditions on a Scenario, runs them with Run, and judges the results gathered in Peer records
 * and local variables. A replacement factory puts a Recorder in the shell's place, and its static
 * call log is shared by the whole process, so the fixture clears it before each test. Tests that
 * add or remove addresses do so inside a network namespace, which must exist before the providers
 * are made and outlive them.
 */
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/service/network_watch.h"
#include "tests/client/service/socket_fixture.h"
#include "tests/support/netns.h"

namespace {

// Tells one kernel socket from another. A descriptor number can be reused as soon as it is closed,
// so an equal number proves nothing after a reopen, while a new socket has a new inode. Returns 0
// when fstat fails, for instance on descriptor -1.
ino_t inode(ISocket* s) {
    struct stat st {};
    if (::fstat(socket_fd(s), &st) < 0) return 0;
    return st.st_ino;
}

// Plays the shell's side of the activity record: what it is told, and its timer.
class Recorder : public IClientSockets, public UTimer {
public:
    Recorder(IIoMux* iomux, UClientSockets* owner) : owner(owner), timer(iomux, this) {}
    // Logs the period and then starts a real timer, so that the activity window really runs out
    // during a test instead of being simulated.
    void StartTimer(unsigned ms) override {
        calls.push_back("start " + std::to_string(ms));
        timer.Start(ms);
    }
    void StopTimer() override {
        calls.push_back("stop");
        timer.Cancel();
    }
    // Timestamps are taken only for the counts 0 and 1, and each overwrites the previous one,
    // leaving the latest change in either direction. The poke is needed because a test may wait on
    // this log, which no Peer event announces.
    void SocketsActive(int count) override {
        calls.push_back("active " + std::to_string(count));
        if (count == 0) lastInactive = get_time_ms();
        if (count == 1) lastActive = get_time_ms();
        if (scenario) scenario->Poke();
    }
    void CommunicationActive(bool active) override { calls.push_back(active ? "communication 1" : "communication 0"); }
    void MulticastReceiveActive(int count) override { calls.push_back("multicast " + std::to_string(count)); }
    // Expiry goes straight to the owner, which decides whether the window goes on or ends; the
    // Recorder keeps no activity state of its own.
    void TimerOnTimeout(ITimer*) override { owner->ActivityTimer(); }

    // Static because the factory hands the instance to its caller and the tests hold no pointer to
    // it. Entries therefore survive from one test to the next until SetUp clears them.
    static inline std::vector<std::string> calls;
    static inline Scenario* scenario = nullptr;
    static inline int64_t lastActive = 0, lastInactive = 0;

private:
    UClientSockets* owner;
    ITimer timer;
};

// Counts whole-string matches, so "active 0" does not match an entry such as "multicast 0".
size_t count(const std::vector<std::string>& v, const std::string& what) {
    return static_cast<size_t>(std::count(v.begin(), v.end(), what));
}

class ClientSocketsTest : public SocketTest {
protected:
    // The factory is replaced before the base SetUp, so that anything created there already gets a
    // Recorder. The scenario pointer can be taken only afterwards, because sc is filled by the
    // base.
    void SetUp() override {
        saved = ClientSockets::factory;
        ClientSockets::factory = [](IIoMux* iomux, UClientSockets* owner) -> IClientSockets* {
            return new Recorder(iomux, owner);
        };
        Recorder::calls.clear();
        SocketTest::SetUp();
        Recorder::scenario = sc.get();
    }
    // Reverse order of SetUp: the pointer is cleared first, so a SocketsActive call during the
    // base teardown cannot poke a Scenario that is going away, and the saved factory returns last.
    void TearDown() override {
        Recorder::scenario = nullptr;
        SocketTest::TearDown();
        ClientSockets::factory = saved;
    }
    ClientSockets::Factory saved = nullptr;
};

// Overlapping binds form one period of communication. The count runs 0, 1, 2, 1, 0, and only
// leaving 0 and coming back to 0 are reported, so closing the first socket adds nothing to the
// log.
TEST_F(ClientSocketsTest, BoundDatagramSocketsMakeOneCommunicationStartAndOneEnd) {
    Peer& a = NewPeer("a");
    Peer& b = NewPeer("b");
    Peer& bad = NewPeer("bad");
    ISocket* sa = Make(udp.get(), a);
    ISocket* sb = Make(udp.get(), b);
    ISocket* sbad = Make(udp.get(), bad);
    // No real count is -1, so the later check cannot pass if the step that fills this in never
    // ran.
    int whileBound = -1;
    sc->Do([&] {
          sa->Bind("127.0.0.1", 0);
          sb->Bind("127.0.0.1", 0);
          // 300 does not fit in an IPv4 octet, so this bind fails, yet it still delivers a bind
          // result that the next step can wait for.
          sbad->Bind("300.1.1.1", 0);
      })
        .Await("bound", [&] { return a.bindResults && b.bindResults && bad.bindResults; })
        .Do([&] {
            whileBound = ClientSockets::Get().BoundDatagramSockets();
            sa->Shutdown();
        })
        .Await("a closed", [&] { return a.shutdown; })
        .Do([&] { sb->Shutdown(); })
        .Await("b closed", [&] { return b.shutdown; });
    CloseAll({&bad});
    ASSERT_TRUE(sc->Run());
    EXPECT_EQ(whileBound, 2); // the failed bind is not counted
    EXPECT_EQ(ClientSockets::Get().BoundDatagramSockets(), 0);
    // The entire log is compared, so an additional or misplaced call fails the test as surely as
    // an absent one.
    EXPECT_EQ(Recorder::calls,
              (std::vector<std::string>{"communication 1", "active 1", "communication 0", "active 0"}));
}

TEST_F(ClientSocketsTest, MulticastReceiversAreCounted) {
    Peer& rx = NewPeer("receiver");
    ISocket* r = Make(udp.get(), rx);
    int receivers = -1;
    sc->Do([&] { r->Bind("239.255.42.18", 0); }).Await("bound", [&] { return rx.bindResults == 1; }).Do([&] {
        receivers = ClientSockets::Get().MulticastReceivers();
    });
    CloseAll({&rx});
    ASSERT_TRUE(sc->Run());
    // A bind result with port 0 means the group could not be joined. The skip waits until Run has
    // finished, so the socket is closed in either case.
    if (rx.bindPort == 0) GTEST_SKIP() << "no interface here can join a multicast group";
    EXPECT_EQ(receivers, 1);
    EXPECT_EQ(count(Recorder::calls, "multicast 1"), 1u);
    EXPECT_EQ(count(Recorder::calls, "multicast 0"), 1u);
    EXPECT_EQ(ClientSockets::Get().MulticastReceivers(), 0);
}

TEST_F(ClientSocketsTest, TcpReadRequestsOpenAnActivityWindowThatRunsOut) {
    Peer& lsn = NewPeer("listener");
    Peer& srv = NewPeer("server");
    Peer& cli = NewPeer("client");
    ISocket* c = Connected(lsn, srv, cli);
    // Nothing is ever sent to the client, so the read stays pending after its step returns. The
    // buffer must therefore live in the test body and not in the lambda.
    uint8_t buffer[8];
    sc->Do([&] { c->Recv(buffer, sizeof(buffer), true); }).Await("window over", [&] {
        return count(Recorder::calls, "active 0") == 1;
    });
    CloseAll({&cli, &srv, &lsn});
    ASSERT_TRUE(sc->Run(10000));
    ASSERT_GE(Recorder::calls.size(), 3u);
    EXPECT_EQ(Recorder::calls[0], "active 1");
    EXPECT_EQ(Recorder::calls[1], "start 1000");
    // two to three periods of 1000 ms after the last read request
    EXPECT_GE(Recorder::lastInactive - Recorder::lastActive, 1900);
    EXPECT_LE(Recorder::lastInactive - Recorder::lastActive, 6000); // room for a loaded machine
}

// Covers one cycle of closing and reopening descriptors for three kinds of socket: a listener and
// a bound datagram socket, which must come back as new kernel sockets without their users hearing
// of it, and a connected TCP socket, which must keep the one it has.
TEST_F(ClientSocketsTest, CloseAndReopenKeepListenersAndBoundSocketsWorkingUnnoticed) {
    Peer& lsn = NewPeer("listener");
    Peer& srv1 = NewPeer("server 1");
    Peer& srv2 = NewPeer("server 2");
    Peer& c1 = NewPeer("client 1");
    Peer& c2 = NewPeer("client 2");
    Peer& rx = NewPeer("datagram");
    Listen(lsn, srv1);
    ISocket* a = Make(tcp.get(), c1);
    ISocket* b = Make(tcp.get(), c2);
    ISocket* r = Make(udp.get(), rx);
    uint8_t buffer[64];
    ino_t listenerBefore = 0, datagramBefore = 0, connectedBefore = 0;
    // Each starts with a value its check rejects: the listener's must become -1 and the connected
    // socket's must become 0 or more, so a step that never ran cannot pass.
    int closedListenerFd = 0, closedConnectedFd = -1;
    size_t listenerEvents = 0, datagramEvents = 0;
    // A plain system socket, unknown to the providers, so closing and reopening their descriptors
    // leaves the sender untouched.
    int raw = ::socket(AF_INET, SOCK_DGRAM, 0);
    sc->Do([&] {
          a->Connect(Addr("127.0.0.1", lsn.bindPort).c_str());
          r->Bind("127.0.0.1", 0);
      })
        .Await("connected and bound", [&] { return c1.connected && srv1.accepted && rx.bindPort; })
        .Do([&] {
            Own(srv1.accepted, srv1);
            r->Recv(buffer, sizeof(buffer)); // stays pending across the reopen
            listenerBefore = inode(lsn.self);
            datagramBefore = inode(r);
            connectedBefore = inode(a);
            // Remembers how many events each user had already seen, so the checks at the end can
            // look at just the part that follows the reopen.
            listenerEvents = lsn.events.size();
            datagramEvents = rx.events.size();
            udp->CloseDescriptors();
            tcp->CloseDescriptors();
            // Has to be read between the close and the reopen, the only time when the listener has
            // no descriptor.
            closedListenerFd = socket_fd(lsn.self);
            closedConnectedFd = socket_fd(a);
            udp->ReopenDescriptors();
            tcp->ReopenDescriptors();
            // The next accepted connection goes to a second peer, which keeps its events and state
            // apart from those of the connection that lived through the reopen.
            lsn.acceptAs = &srv2;
            b->Connect(Addr("127.0.0.1", lsn.bindPort).c_str());
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // This is the port reported by the first bind. The datagram arrives only if the
            // reopened socket took the same port again, and the same holds for the connect to
            // lsn.bindPort above.
            to.sin_port = htons(rx.bindPort);
            ::sendto(raw, "again", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        })
        .Await("the listener accepts and the datagram arrives",
               [&] { return c2.connected && srv2.accepted && rx.recvResults == 1; })
        .Do([&] {
            Own(srv2.accepted, srv2);
            // The listener and the datagram socket must sit on new inodes, which shows that they
            // were really reopened, while the connected socket must still have its old one.
            EXPECT_NE(inode(lsn.self), listenerBefore);
            EXPECT_NE(inode(r), datagramBefore);
            EXPECT_EQ(inode(a), connectedBefore);
            a->Send("still", 5);
            srv1.StartReceiving(srv1.accepted, 64);
        })
        .Await("the connected socket still works", [&] { return srv1.received.size() == 5; });
    CloseAll({&c1, &c2, &srv1, &srv2, &lsn, &rx});
    ASSERT_TRUE(sc->Run());
    ::close(raw);
    EXPECT_EQ(closedListenerFd, -1);
    EXPECT_GE(closedConnectedFd, 0); // connected TCP sockets are left alone
    EXPECT_EQ(std::string(rx.received.begin(), rx.received.end()), "again");
    // Nothing but the new connection and the datagram reached the users.
    EXPECT_EQ(std::vector<std::string>(lsn.events.begin() + listenerEvents, lsn.events.end()),
              (std::vector<std::string>{"listen", "shutdown"}));
    EXPECT_EQ(std::vector<std::string>(rx.events.begin() + datagramEvents, rx.events.end()),
              (std::vector<std::string>{"recvfrom", "shutdown"}));
    EXPECT_EQ(lsn.reason, SSR_NORMAL);
}

// Group membership belongs to the kernel socket and ends when that is closed, so a reopen that
// only bound the port again would lose it. The datagram sent to the group afterwards shows that
// the join was repeated.
TEST_F(ClientSocketsTest, AReopenedMulticastReceiverStaysInItsGroup) {
    Peer& rx = NewPeer("receiver");
    ISocket* r = Make(udp.get(), rx);
    int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    // With loopback on, the sending host delivers a copy to its own group members, which the
    // receiver in this same process depends on.
    unsigned char loop = 1;
    ::setsockopt(sender, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
    uint8_t buffer[64];
    sockaddr_in group{};
    group.sin_family = AF_INET;
    inet_pton(AF_INET, "239.255.42.19", &group.sin_addr);
    ino_t before = 0, after = 0;
    sc->Do([&] { r->Bind("239.255.42.19", 0); })
        .Await("bound", [&] { return rx.bindResults == 1; })
        .Do([&] {
            // Without a joined group there is nothing to reopen. The Await below also accepts port
            // 0, so the script still runs to its end and the test can skip.
            if (rx.bindPort == 0) return;
            before = inode(r);
            udp->CloseDescriptors();
            udp->ReopenDescriptors();
            after = inode(r);
            r->Recv(buffer, sizeof(buffer));
            group.sin_port = htons(rx.bindPort);
            ::sendto(sender, "still", 5, 0, reinterpret_cast<sockaddr*>(&group), sizeof(group));
        })
        .Await("datagram", [&] { return rx.bindPort == 0 || rx.recvResults == 1; });
    CloseAll({&rx});
    ASSERT_TRUE(sc->Run());
    ::close(sender);
    if (rx.bindPort == 0) GTEST_SKIP() << "no interface here can join a multicast group";
    EXPECT_NE(before, after);
    EXPECT_EQ(std::string(rx.received.begin(), rx.received.end()), "still");
}

TEST_F(ClientSocketsTest, PlainContextsHaveNoSettings) {
    for (ISocketProvider* p : {static_cast<ISocketProvider*>(udp.get()), static_cast<ISocketProvider*>(tcp.get()),
                               static_cast<ISocketProvider*>(uds.get())}) {
        std::unique_ptr<ISocketContext> context(p->CreateSocketContext(&log));
        ASSERT_NE(context, nullptr);
        context->SetTlsProfile(2);
        // Starts at a value other than 0 to show that the call writes the length even when it
        // returns no fingerprint.
        size_t length = 99;
        EXPECT_EQ(context->GetCertificateFingerprint(&length), nullptr);
        EXPECT_EQ(length, 0u);
    }
}

// Children started from the loop thread inherit its signal mask: opening sockets must not block
// anything there (every send passes MSG_NOSIGNAL instead).
TEST_F(ClientSocketsTest, OpeningSocketsOfEveryKindLeavesTheThreadsSignalMaskAlone) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // Clears SIGPIPE first, since a mask inherited from whoever started the test might already
    // block it and would make the final check fail for no fault of the sockets.
    ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr), 0);
    sigset_t before, after;
    // With a null new set the call changes nothing and only reads the current mask.
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    Peer& t = NewPeer("tcp");
    Peer& u = NewPeer("udp");
    Peer& d = NewPeer("unix");
    Make(tcp.get(), t);
    Make(udp.get(), u, true);
    ISocket* c = Make(uds.get(), d);
    // The Unix-domain kind opens its descriptor with the connect.
    sc->Do([&] { c->Connect("/nonexistent-folder/socket"); }).Await("connect failed", [&] { return d.shutdown; });
    // The Unix-domain peer is left out because its failed connect has already shut it down.
    CloseAll({&t, &u});
    ASSERT_TRUE(sc->Run());
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_FALSE(sigismember(&after, SIGPIPE));
    for (int s = 1; s < NSIG; s++) EXPECT_EQ(sigismember(&after, s), sigismember(&before, s)) << "signal " << s;
}

TEST_F(ClientSocketsTest, ShutdownConnectedEndsConnectionsButNotListeners) {
    Peer& lsn = NewPeer("listener");
    Peer& srv1 = NewPeer("server 1");
    Peer& srv2 = NewPeer("server 2");
    Peer& c1 = NewPeer("client 1");
    Peer& c2 = NewPeer("client 2");
    Connected(lsn, srv1, c1);
    // This socket exists but is not connected when ShutdownConnected runs, so its later connect
    // also shows that unconnected sockets are spared.
    ISocket* b = Make(tcp.get(), c2);
    // The client and the accepted socket belong to the same provider, so a single call cuts both
    // ends, and neither needs CloseAll afterwards.
    sc->Do([&] { tcp->ShutdownConnected(); })
        .Await("both ends closed", [&] { return c1.shutdown && srv1.shutdown; })
        .Do([&] {
            lsn.acceptAs = &srv2;
            b->Connect(Addr("127.0.0.1", lsn.bindPort).c_str());
        })
        .Await("the listener still accepts", [&] { return c2.connected && srv2.accepted; })
        .Do([&] { Own(srv2.accepted, srv2); });
    CloseAll({&c2, &srv2, &lsn});
    ASSERT_TRUE(sc->Run());
    // Both ends of the cut connection hear of a failure, not of an end they asked for.
    EXPECT_EQ(c1.reason, SSR_SOCKET_ERROR);
    EXPECT_EQ(srv1.reason, SSR_SOCKET_ERROR);
    EXPECT_EQ(lsn.reason, SSR_NORMAL);
}

// One entry of a hand-made interface list.
struct Entry {
    ifaddrs node{};
    sockaddr_storage address{};
};

void add_entry(std::vector<std::unique_ptr<Entry>>& list, const char* text, unsigned scope = 0) {
    auto e = std::make_unique<Entry>();
    if (std::strchr(text, ':')) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&e->address);
        in6->sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &in6->sin6_addr);
        in6->sin6_scope_id = scope;
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&e->address);
        in->sin_family = AF_INET;
        inet_pton(AF_INET, text, &in->sin_addr);
    }
    e->node.ifa_addr = reinterpret_cast<sockaddr*>(&e->address);
    if (!list.empty()) list.back()->node.ifa_next = &e->node;
    list.push_back(std::move(e));
}

TEST(InterfaceList, LocalAddressesMatchByBytesAndLinkLocalOnesAlsoByScope) {
    std::vector<std::unique_ptr<Entry>> list;
    add_entry(list, "192.0.2.10");
    add_entry(list, "2001:db8::5");
    add_entry(list, "fe80::1", 2);
    add_entry(list, "fe80::abcd", 3);
    struct Case {
        const char* address;
        unsigned scope;
        bool found;
    };
    const Case cases[] = {
        {"192.0.2.10", 0, true},   {"192.0.2.11", 0, false}, {"2001:db8::5", 0, true},
        {"2001:db8::6", 0, false}, {"fe80::1", 2, true},     {"fe80::1", 3, false},
        {"fe80::abcd", 3, true},   {"fe80::abcd", 2, false}, {"::ffff:192.0.2.10", 0, false},
    };
    for (const auto& k : cases) {
        // A list of one entry is used just to build the sockaddr to look up with the same helper.
        std::vector<std::unique_ptr<Entry>> one;
        add_entry(one, k.address, k.scope);
        EXPECT_EQ(interface_list_has_address(&list.front()->node, one.front()->node.ifa_addr), k.found)
            << k.address << "%" << k.scope;
    }
}

// ---- inside a network namespace of the test

class NamespaceTest : public ClientSocketsTest {
protected:
    // Each early return leaves ready false. That matters because the framework calls TearDown even
    // after a skip in SetUp.
    void SetUp() override {
        ns = std::make_unique<NetNs>();
        if (!ns->Ok()) GTEST_SKIP() << "skipped: " << ns->Why();
        ready = ns->AddLinkUp("t0") && ns->AddLinkUp("t1");
        if (!ready) GTEST_SKIP() << "skipped: no test interfaces can be made here";
        // The providers are made inside the namespace.
        ClientSocketsTest::SetUp();
    }
    // The base is torn down only if it was set up, and before the namespace is dropped, so the
    // sockets go while their links still exist.
    void TearDown() override {
        if (ready) ClientSocketsTest::TearDown();
        ns.reset();
    }
    std::unique_ptr<NetNs> ns;
    bool ready = false;
};

class Changes : public UNetworkWatch {
public:
    explicit Changes(Scenario* sc) : sc(sc) {}
    // The poke lets a waiting step look at seen again, as no socket event need follow a change.
    void NetworkWatchChanged(uint32_t address, bool changed) override {
        seen.emplace_back(address, changed);
        sc->Poke();
    }
    Scenario* sc;
    std::vector<std::pair<uint32_t, bool>> seen;
};

// The result stays in network byte order, the form in which it is compared with the addresses the
// watch reports.
uint32_t ipv4(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

TEST_F(NamespaceTest, ConnectionsWhoseLocalAddressIsGoneAreShutDown) {
    ASSERT_TRUE(ns->Ip("addr add 10.9.0.1/24 dev t0") && ns->Ip("addr add 10.9.1.1/24 dev t1"));
    Peer& lsn = NewPeer("listener");
    Peer& srv1 = NewPeer("server 1");
    Peer& srv2 = NewPeer("server 2");
    Peer& c1 = NewPeer("client 1");
    Peer& c2 = NewPeer("client 2");
    Connected(lsn, srv1, c1, nullptr, "10.9.0.1");
    ISocket* b = Make(tcp.get(), c2);
    sc->Do([&] {
          lsn.acceptAs = &srv2;
          b->Connect(Addr("10.9.1.1", lsn.bindPort).c_str());
      })
        .Await("second", [&] { return c2.connected && srv2.accepted; })
        .Do([&] {
            Own(srv2.accepted, srv2);
            ASSERT_TRUE(ns->Ip("addr del 10.9.0.1/24 dev t0"));
            // No watch runs in this test, so the check that follows an address change is called by
            // hand.
            tcp->CheckInterfaces();
        })
        .Await("the connection on the gone address ended", [&] { return c1.shutdown && srv1.shutdown; })
        .Do([&] {
            EXPECT_FALSE(c2.shutdown);
            b->Send("alive", 5);
            srv2.StartReceiving(srv2.accepted, 16);
        })
        .Await("the other one still works", [&] { return srv2.received.size() == 5; });
    CloseAll({&c2, &srv2, &lsn});
    ASSERT_TRUE(sc->Run());
    EXPECT_EQ(c1.reason, SSR_SOCKET_ERROR);
    EXPECT_EQ(srv1.reason, SSR_SOCKET_ERROR);
}

TEST_F(NamespaceTest, LinkLocalConnectionsAreToldApartByTheirScope) {
    // Both links get the same address, so only the scope tells the connections apart. With nodad
    // the kernel skips duplicate address detection and the addresses can be used at once.
    ASSERT_TRUE(ns->Ip("addr add fe80::1/64 dev t0 nodad") && ns->Ip("addr add fe80::1/64 dev t1 nodad"));
    Peer& lsn = NewPeer("listener");
    Peer& srv1 = NewPeer("server on t0");
    Peer& srv2 = NewPeer("server on t1");
    Listen(lsn, srv1, nullptr, true);
    int raw[2] = {-1, -1};
    // Connects from outside the provider, so CheckInterfaces sees only the accepted ends. The
    // socket is made non-blocking first, so that the step does not wait for the connect to
    // complete.
    auto connect_raw = [&](int i, const char* link) {
        raw[i] = ::socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        inet_pton(AF_INET6, "fe80::1", &to.sin6_addr);
        to.sin6_port = htons(lsn.bindPort);
        // A link-local address does not say which link is meant; the interface index picks t0 or
        // t1.
        to.sin6_scope_id = if_nametoindex(link);
        ::fcntl(raw[i], F_SETFL, O_NONBLOCK);
        ::connect(raw[i], reinterpret_cast<sockaddr*>(&to), sizeof(to));
    };
    sc->Do([&] { connect_raw(0, "t0"); })
        .Await("first", [&] { return srv1.accepted != nullptr; })
        .Do([&] {
            Own(srv1.accepted, srv1);
            lsn.acceptAs = &srv2;
            connect_raw(1, "t1");
        })
        .Await("second", [&] { return srv2.accepted != nullptr; })
        .Do([&] {
            Own(srv2.accepted, srv2);
            // fe80::1 still exists on t0; only the connection over t1 has lost its address
            ASSERT_TRUE(ns->Ip("addr del fe80::1/64 dev t1"));
            tcp->CheckInterfaces();
        })
        .Await("t1's connection ended", [&] { return srv2.shutdown; });
    CloseAll({&srv1, &lsn});
    ASSERT_TRUE(sc->Run());
    ::close(raw[0]);
    ::close(raw[1]);
    EXPECT_EQ(srv2.reason, SSR_SOCKET_ERROR);
    EXPECT_EQ(count_events(srv1, "shutdown"), 1u);
    EXPECT_EQ(srv1.events.front(), "accept");
    EXPECT_EQ(srv1.events.size(), 2u); // accepted, then closed by the test only
}

// A connect still in progress must end once no address of its family is left. It reports
// SSR_CONNECT_FAILED and no connect event, unlike established connections, which end with
// SSR_SOCKET_ERROR.
TEST_F(NamespaceTest, AConnectWithoutAnyInterfaceOfItsFamilyEnds) {
    ASSERT_TRUE(ns->Ip("addr add 10.9.0.1/24 dev t0"));
    Peer& cli = NewPeer("client");
    ISocket* c = Make(tcp.get(), cli);
    bool endedInsideCheck = false;
    sc->Do([&] {
          c->Connect("10.9.0.99:80"); // nobody answers on the test link: the connect stays in progress
          EXPECT_FALSE(cli.shutdown);
          ASSERT_TRUE(ns->Ip("addr del 10.9.0.1/24 dev t0") && ns->Ip("addr del 127.0.0.1/8 dev lo"));
          tcp->CheckInterfaces(); // IPv6 (::1) is left, IPv4 is gone
          // Read right after the call to show that the shutdown was delivered before
          // CheckInterfaces returned, and not by a later turn of the loop.
          endedInsideCheck = cli.shutdown;
      }).Await("ended", [&] { return cli.shutdown; });
    ASSERT_TRUE(sc->Run());
    EXPECT_TRUE(endedInsideCheck);
    EXPECT_FALSE(tcp->hasIPv4);
    EXPECT_TRUE(tcp->hasIPv6);
    EXPECT_EQ(cli.reason, SSR_CONNECT_FAILED);
    EXPECT_EQ(count_events(cli, "connect"), 0u);
}

TEST_F(NamespaceTest, TheWatchFollowsAddressChangesOnItsOwn) {
    ASSERT_TRUE(ns->Ip("addr add 10.9.0.1/24 dev t0") && ns->Ip("addr add 10.9.1.1/24 dev t1"));
    // With addresses on both links the one on t0 is reported; once that is deleted, the watch is
    // expected to report 10.9.1.1.
    EXPECT_EQ(ios_network_interfaces(), ipv4("10.9.0.1"));
    // Declared before the watch, which is given a pointer to it, so it is destroyed after the
    // watch.
    Changes changes(sc.get());
    NetworkWatch watch(iomux.get(), udp.get(), tcp.get(), &log, &changes);
    ASSERT_TRUE(watch.Start());
    Peer& lsn = NewPeer("listener");
    Peer& srv1 = NewPeer("server 1");
    Peer& srv2 = NewPeer("server 2");
    Peer& c1 = NewPeer("client 1");
    Peer& c2 = NewPeer("client 2");
    Peer& rx = NewPeer("datagram");
    Connected(lsn, srv1, c1, nullptr, "10.9.0.1");
    ISocket* b = Make(tcp.get(), c2);
    ISocket* r = Make(udp.get(), rx);
    ino_t listenerBefore = 0, datagramBefore = 0;
    sc->Do([&] { r->Bind(nullptr, 0); })
        .Await("bound", [&] { return rx.bindPort != 0; })
        .Do([&] {
            listenerBefore = inode(lsn.self);
            datagramBefore = inode(r);
            changes.seen.clear(); // the links and addresses made above
            ASSERT_TRUE(ns->Ip("addr del 10.9.0.1/24 dev t0"));
        })
        .Await("the watch reacted", [&] { return !changes.seen.empty() && c1.shutdown && srv1.shutdown; })
        .Do([&] {
            EXPECT_EQ(changes.seen.back(), std::make_pair(ipv4("10.9.1.1"), true));
            EXPECT_NE(inode(lsn.self), listenerBefore); // reopened for the new address
            EXPECT_NE(inode(r), datagramBefore);
            lsn.acceptAs = &srv2;
            b->Connect(Addr("10.9.1.1", lsn.bindPort).c_str());
        })
        .Await("the reopened listener accepts", [&] { return c2.connected && srv2.accepted; })
        .Do([&] { Own(srv2.accepted, srv2); });
    CloseAll({&c2, &srv2, &lsn, &rx});
    ASSERT_TRUE(sc->Run());
    // Stopped while the providers and the receiver of its reports still exist, since the fixture
    // tears the providers down after the test body.
    watch.Stop();
    EXPECT_EQ(c1.reason, SSR_SOCKET_ERROR);
}

} // namespace
