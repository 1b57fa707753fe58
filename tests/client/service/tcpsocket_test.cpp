/*
 * Drives real stream sockets over loopback, plus one datagram socket, and checks what their users
 * are told and which bytes arrive. A test first creates its peers and sockets, then lines up Do
 * steps and Await conditions on the scenario, and Run carries them out in that order. The lambdas
 * capture locals by reference, so buffers, flags and message lists have to live until Run returns.
 * The expectations after Run read what the callbacks left in the Peer objects. Running out of
 * descriptors and deliberate misuse would harm the test process itself, so those cases run in
 * child processes.
 */
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/client/service/socket_fixture.h"
#include "tests/support/stderr_capture.h"

namespace {

// A port on 127.0.0.1 where nobody listens.
uint16_t closed_port() {
    // The port in the address stays 0, so bind lets the system pick a free one and getsockname
    // reads it back. The socket never listens and is closed before returning, so a connect to that
    // port is refused unless another process takes it in the meantime.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t l = sizeof(a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
    ::close(s);
    // The system fills in the port in network byte order, while the callers build address text
    // from a host-order number.
    return ntohs(a.sin_port);
}

using TcpTest = SocketTest;

// Uneven pieces make the points where the system stops taking data fall at many different offsets.
TEST_F(TcpTest, TenMegabytesInManyPiecesReachASlowReaderIntactWithOneResultPerSend) {
    Peer& lsn = NewPeer("listener");
    Peer& srv = NewPeer("server");
    Peer& cli = NewPeer("client");
    ISocket* c = Connected(lsn, srv, cli);
    const auto data = pattern(10 * 1024 * 1024);
    std::vector<size_t> pieces;
    for (size_t at = 0, i = 0; at < data.size(); ++i) {
        // Sizes run from 1000 to 29999 bytes: i = 0 gives 1000, i = 1 gives 8919, and i = 4 gives
        // 1000 + 31676 % 29000 = 3676. The min trims the last piece, so the pieces add up to
        // exactly data.size().
        size_t n = std::min<size_t>(1000 + (i * 7919) % 29000, data.size() - at);
        pieces.push_back(n);
        at += n;
    }
    int resultsBeforeReading = -1;
    sc->Do([&] {
          size_t at = 0;
          for (size_t n : pieces) {
              c->Send(data.data() + at, n);
              at += n;
          }
      })
        .Await("first results", [&] { return cli.sendResults > 0; })
        .Do([&] {
            // Nobody reads yet: the system cannot hold 10 MB, so most sends wait in the queue.
            resultsBeforeReading = cli.sendResults;
            // Reading starts only after the count above is taken. Started earlier, the reader
            // would drain the connection and the count would no longer show that sends were
            // waiting.
            srv.StartReceiving(srv.accepted, 4096);
        })
        .Await("all data and all results", [&] {
            return srv.received.size() == data.size() && cli.sendResults == static_cast<int>(pieces.size());
        });
    // The client closes only after the data and the results are in, so the server's
    // SSR_REMOTE_CLOSED below comes from an orderly end and not from a cut transfer.
    CloseAll({&cli, &lsn});
    sc->Await("server sees the close", [&] { return srv.shutdown; });
    ASSERT_TRUE(sc->Run(60000));

    // If fewer than half of the results were in before anybody read, the rest of the sends really
    // went through the queue. Without this check the test could pass on a system that swallowed
    // the data at once.
    EXPECT_LT(resultsBeforeReading, static_cast<int>(pieces.size()) / 2);
    EXPECT_EQ(cli.sendResults, static_cast<int>(pieces.size()));
    EXPECT_TRUE(srv.received == data);
    EXPECT_EQ(cli.reason, SSR_NORMAL);
    EXPECT_EQ(srv.reason, SSR_REMOTE_CLOSED);
    // Every result came before the shutdown.
    EXPECT_EQ(cli.events.back(), "shutdown");
}

// Both ways of sending a head with its body: the body copied when it waits, or kept as a view.
class TcpHeadTest : public SocketTest, public testing::WithParamInterface<bool> {};

TEST_P(TcpHeadTest, HeadsWithTheirBodiesReachASlowReaderInOrderWithOneResultPerMessage) {
    // False selects SendWithHead and true selects SendWithStaticBody. The message list is the same
    // for both, so a difference in outcome comes from how the body is handled.
    bool staticBody = GetParam();
    Peer& lsn = NewPeer("listener");
    Peer& srv = NewPeer("server");
    Peer& cli = NewPeer("client");
    ISocket* c = Connected(lsn, srv, cli);
    const auto data = pattern(6 * 1024 * 1024);
    // Heads of 1 to 300 bytes, bodies of 1 byte to a whole plug-in message: the system takes some
    // messages whole, others up to a point inside the head or the body, and queues the rest.
    std::vector<std::pair<size_t, size_t>> messages;
    for (size_t at = 0, i = 0; at < data.size(); ++i) {
        // For i = 1 the head has 1 + 37 = 38 bytes and the body 7920; for i = 9 they have 34 and
        // 5737. The head is capped first, so the subtraction for the body cannot go below zero. If
        // the head takes the last bytes, the body is empty and the message still counts for one
        // result.
        size_t head = std::min<size_t>(1 + (i * 37) % 300, data.size() - at);
        size_t body = std::min<size_t>(1 + (i * 7919) % 65535, data.size() - at - head);
        messages.emplace_back(head, body);
        at += head + body;
    }
    sc->Do([&] {
          size_t at = 0;
          for (auto [head, body] : messages) {
              // Head and body lie next to each other in data, so the receiver's bytes can be
              // compared with data directly. A head sent apart from its body, or twice, would
              // shift what follows.
              if (staticBody)
                  c->SendWithStaticBody(data.data() + at, head, data.data() + at + head, body);
              else
                  c->SendWithHead(data.data() + at, head, data.data() + at + head, body);
              at += head + body;
          }
      })
        .Await("first results", [&] { return cli.sendResults > 0; })
        .Do([&] { srv.StartReceiving(srv.accepted, 4096); })
        .Await("all data and all results", [&] {
            return srv.received.size() == data.size() && cli.sendResults == static_cast<int>(messages.size());
        });
    CloseAll({&cli, &lsn});
    sc->Await("server sees the close", [&] { return srv.shutdown; });
    ASSERT_TRUE(sc->Run(60000));

    // One result for a head and its body together: counting them separately would give up to twice
    // this number.
    EXPECT_EQ(cli.sendResults, static_cast<int>(messages.size()));
    EXPECT_TRUE(srv.received == data);
    EXPECT_EQ(cli.reason, SSR_NORMAL);
}

// Bool() supplies false and true, so the suite runs once for each way of sending.
INSTANTIATE_TEST_SUITE_P(BodyCopiedOrViewed, TcpHeadTest, testing::Bool());

// A body sent as static is not copied: sent before the connection stands, it waits in the queue,
// and what the peer gets is what the bytes hold when they leave.
TEST_F(TcpTest, StaticBodyWaitsAsAViewOfItsBytes) {
    Peer& lsn = NewPeer("listener");
    Peer& srv = NewPeer("server");
    Peer& cli = NewPeer("client");
    Listen(lsn, srv);
    ISocket* c = Make(tcp.get(), cli);
    const char head[] = "head:";
    std::vector<uint8_t> body = pattern(100000, 3);
    // Five bytes leave out the terminating zero of head, matching the length given to
    // SendWithStaticBody.
    std::vector<uint8_t> expected(head, head + 5);
    sc->Do([&] {
          // Connect and send happen in one step, before the loop can report the connection, so the
          // message has to wait.
          c->Connect(Addr("127.0.0.1", lsn.bindPort).c_str());
          c->SendWithStaticBody(head, 5, body.data(), body.size());
          // XOR with a nonzero value changes each byte, for example 0x00 to 0x5A. A body copied at
          // the time of the send would therefore arrive with the old values and differ from
          // expected, which is filled only after the change.
          for (uint8_t& b : body) b = static_cast<uint8_t>(b ^ 0x5A);
          expected.insert(expected.end(), body.begin(), body.end());
      })
        .Await("connected and accepted", [&] { return cli.connected && srv.accepted; })
        .Do([&] {
            // After Listen alone, the test hands the accepted socket to Own itself; the tests that
            // begin with Connected do not do this for their first server socket.
            Own(srv.accepted, srv);
            srv.StartReceiving(srv.accepted, 4096);
        })
        .Await("the message and its result",
               [&] { return srv.received.size() == expected.size() && cli.sendResults == 1; });
    CloseAll({&cli, &lsn});
    sc->Await("server sees the close", [&] { return srv.shutdown; });
    ASSERT_TRUE(sc->Run(30000));
    EXPECT_TRUE(srv.received == expected);
    EXPECT_EQ(cli.sendResults, 1);
}

TEST_F(TcpTest, ShutdownWithQueuedDataDeliversItAllFirst) {
    Peer& lsn = NewPeer("listener");
    Peer& srv = NewPeer("server");
    Peer& cli = NewPeer("client");
    ISocket* c = Connected(lsn, srv, cli);
    const auto data = pattern(4 * 1024 * 1024, 7);
    const char late[] = "after shutdown";
    sc->Do([&] {
          // 4 MiB divides evenly into four sends of 1048576 bytes, so the loop ends exactly at the
          // end of data and four results are due.
          for (size_t at = 0; at < data.size(); at += data.size() / 4) c->Send(data.data() + at, data.size() / 4);
          // Shutdown is called while nobody reads yet, so much of the 4 MiB is still queued. The
          // socket has to go on sending after this call and may report its own end only when the
          // queue is empty.
          c->Shutdown();
          c->Send(late, sizeof(late)); // dropped without a result
          srv.StartReceiving(srv.accepted, 16384);
      })
        .Await("client closed", [&] { return cli.shutdown; })
        .Await("server saw the end", [&] { return srv.shutdown; });
    CloseAll({&lsn});
    ASSERT_TRUE(sc->Run(30000));

    // Four and not five: the send made after Shutdown gets no result, and the comparison with data
    // below shows that its bytes did not go out either.
    EXPECT_EQ(cli.sendResults, 4);
    EXPECT_EQ(cli.reason, SSR_NORMAL);
    EXPECT_EQ(cli.events.back(), "shutdown");
    // A shutdown that has to wait for the queue still reports its end a single time.
    EXPECT_EQ(count_events(cli, "shutdown"), 1u);
    EXPECT_TRUE(srv.received == data);
    EXPECT_EQ(srv.reason, SSR_REMOTE_CLOSED);
}

TEST_F(TcpTest, PeerClosingBeforeAFullReceiveGivesCanceledThenRemoteClosed) {
    Peer& lsn = NewPeer("listener");
    Peer& srv = NewPeer("server");
    Peer& cli = NewPeer("client");
    ISocket* c = Connected(lsn, srv, cli);
    uint8_t buffer[100];
    const auto message = pattern(40);
    sc->Do([&] {
          // The receive asks for 100 bytes and the peer sends 40 before closing. With false as the
          // last argument the partial data does not complete it, so it is still pending when the
          // end of the stream arrives.
          srv.accepted->Recv(buffer, sizeof(buffer), false);
          c->Send(message.data(), message.size());
      })
        .Await("sent", [&] { return cli.sendResults == 1; })
        .Do([&] { c->Shutdown(); })
        .Await("both closed", [&] { return cli.shutdown && srv.shutdown; });
    CloseAll({&lsn});
    ASSERT_TRUE(sc->Run());

    // The list is compared whole, so it also proves that no receive result was reported for the 40
    // bytes, and that the pending buffer is handed back before the shutdown, while its owner can
    // still deal with it.
    EXPECT_EQ(srv.events, (std::vector<std::string>{"accept", "canceled", "shutdown"}));
    EXPECT_EQ(srv.canceledBuffer, buffer);
    EXPECT_EQ(srv.reason, SSR_REMOTE_CLOSED);
    EXPECT_EQ(0, std::memcmp(buffer, message.data(), message.size())); // what arrived is in the buffer
}

// A connect that fails is reported through SocketShutdown with a reason, both for text that cannot
// be used as an address and for a refusal by the network.
TEST_F(TcpTest, FailedConnectsReportTheirReasons) {
    struct Case {
        const char* name;
        std::string address;
        bool v6;
        socket_shutdown_reason_t reason;
    };
    // The port has to lie between 1 and 65535. 70000 must be rejected and not cut to 16 bits,
    // which would give the usable port 4464. A host name is not looked up, and the address family
    // of the text has to match that of the socket.
    const std::vector<Case> cases = {
        {"refused", Addr("127.0.0.1", closed_port()), false, SSR_CONNECT_FAILED},
        {"no port", "192.0.2.1", false, SSR_INVALID_ADDRESS},
        {"port 0", "192.0.2.1:0", false, SSR_INVALID_ADDRESS},
        {"port too large", "192.0.2.1:70000", false, SSR_INVALID_ADDRESS},
        {"host name", "example.invalid:80", false, SSR_INVALID_ADDRESS},
        {"IPv6 without brackets", "2001:db8::1", true, SSR_INVALID_ADDRESS},
        {"IPv6 text on an IPv4 socket", "[::1]:80", false, SSR_INVALID_ADDRESS},
    };
    std::vector<Peer*> users;
    for (const auto& k : cases) {
        users.push_back(&NewPeer(k.name));
        ISocket* s = Make(tcp.get(), *users.back(), k.v6);
        // The step runs after this loop has ended, so the socket pointer and the address are
        // captured by value; references to the loop's variables would dangle.
        sc->Do([s, address = k.address] { s->Connect(address.c_str()); });
    }
    // The failures may come in any order. Each condition looks at a flag that stays set, so a
    // socket that failed early passes when its turn comes.
    for (Peer* p : users) sc->Await(p->name, [p] { return p->shutdown; });
    ASSERT_TRUE(sc->Run());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(users[i]->reason, cases[i].reason) << cases[i].name;
        // A failed attempt must not announce a connection first, or its user would start using a
        // socket that never stood.
        EXPECT_EQ(count_events(*users[i], "connect"), 0u) << cases[i].name;
    }
}

TEST_F(TcpTest, BindingAPortThatAListenerHoldsIsAddressInUseAlsoWithReuse) {
    Peer& lsn = NewPeer("listener");
    Peer& srv = NewPeer("server");
    Peer& second = NewPeer("second");
    Peer& third = NewPeer("third");
    Peer& bad = NewPeer("bad");
    Listen(lsn, srv);
    ISocket* s2 = Make(tcp.get(), second);
    ISocket* s3 = Make(tcp.get(), third);
    ISocket* s4 = Make(tcp.get(), bad);
    sc->Do([&] {
          // The two forms of Bind are both tried against the held port: here it is part of the
          // text, and in the next call it is a separate argument with address reuse turned off.
          s2->Bind(Addr("127.0.0.1", lsn.bindPort).c_str(), 0); // port from the text, address reuse on
          s3->Bind("127.0.0.1", lsn.bindPort, false);
          // An address part above 255 is invalid, so this one fails because of its text, before
          // any question of a port in use.
          s4->Bind("127.0.0.300", 0);
      }).Await("binds fail", [&] { return second.shutdown && third.shutdown && bad.shutdown; });
    // Only the listener is left to close, since the three failed sockets have already reported
    // their shutdown.
    CloseAll({&lsn});
    ASSERT_TRUE(sc->Run());
    EXPECT_EQ(second.reason, SSR_ADDRESS_IN_USE);
    EXPECT_EQ(third.reason, SSR_ADDRESS_IN_USE);
    EXPECT_EQ(bad.reason, SSR_INVALID_ADDRESS);
    // The counters are added up, so zero means that none of the three also reported a successful
    // bind beside its failure.
    EXPECT_EQ(second.bindResults + third.bindResults + bad.bindResults, 0);
}

TEST_F(TcpTest, ListenerSetsAddressReuseButNotPortReuse) {
    Peer& lsn = NewPeer("listener");
    Peer& srv = NewPeer("server");
    Listen(lsn, srv);
    // The value -1 is neither off nor on, so a getsockopt call that failed would show up in the
    // expectations.
    int reuseAddr = -1, reusePort = -1;
    sc->Do([&] {
        socklen_t length = sizeof(int);
        ::getsockopt(socket_fd(lsn.self), SOL_SOCKET, SO_REUSEADDR, &reuseAddr, &length);
        // The call writes the size it used back into length, so the variable is set again before
        // the second query.
        length = sizeof(int);
        ::getsockopt(socket_fd(lsn.self), SOL_SOCKET, SO_REUSEPORT, &reusePort, &length);
    });
    CloseAll({&lsn});
    ASSERT_TRUE(sc->Run());
    EXPECT_EQ(reuseAddr, 1);
    // With port reuse set on two sockets the system could let both listen on one port and split
    // the connections between them, instead of reporting the address as in use.
    EXPECT_EQ(reusePort, 0);
}

TEST_F(TcpTest, SendBeforeTheConnectionStandsIsQueuedAndAnswered) {
    Peer& lsn = NewPeer("listener");
    Peer& srv = NewPeer("server");
    Peer& cli = NewPeer("client");
    Listen(lsn, srv);
    ISocket* c = Make(tcp.get(), cli);
    const char first[] = "before connect;";
    const char second[] = "while connecting";
    sc->Do([&] {
          // This send comes before the socket has even been told where to connect, the second one
          // while the connect is under way. Both wait in the same queue, and the 15 and 16 bytes
          // must arrive in that order.
          c->Send(first, std::strlen(first));
          c->Connect(Addr("127.0.0.1", lsn.bindPort).c_str());
          c->Send(second, std::strlen(second));
      })
        .Await("accepted", [&] { return srv.accepted != nullptr; })
        .Do([&] {
            Own(srv.accepted, srv);
            srv.StartReceiving(srv.accepted, 100);
        })
        .Await("data", [&] { return srv.received.size() == std::strlen(first) + std::strlen(second); });
    CloseAll({&cli, &srv, &lsn});
    ASSERT_TRUE(sc->Run());
    EXPECT_EQ(std::string(srv.received.begin(), srv.received.end()), std::string(first) + second);
    EXPECT_EQ(cli.sendResults, 2);
    // The connection is announced before the results of the two early sends, although the first
    // send was made before Connect.
    EXPECT_EQ(cli.events.front(), "connect");
}

// Data queued before a connect that never comes has nowhere to go: the close must not wait for it.
TEST_F(TcpTest, ShutdownWithoutConnectDropsQueuedDataAndReports) {
    Peer& cli = NewPeer("client");
    ISocket* c = Make(tcp.get(), cli);
    const char data[] = "never sent";
    sc->Do([&] {
          c->Send(data, std::strlen(data));
          c->Shutdown();
      }).Await("shutdown", [&] { return cli.shutdown; });
    // The limit is much shorter than in the transfer tests: a close that waited for the queued
    // data would never finish, and this makes it fail soon.
    ASSERT_TRUE(sc->Run(3000));
    EXPECT_EQ(cli.reason, SSR_NORMAL);
    // Data dropped by the shutdown gets no send result, so a user must not count on one result per
    // send once it has shut the socket down.
    EXPECT_EQ(cli.sendResults, 0);
}

// A reused object starts its next connection clean: what was sent between SocketShutdown and the
// next Connect belongs to the connection that is over.
TEST_F(TcpTest, SendsAfterSocketShutdownNeverGoOutOnTheNextConnection) {
    Peer& lsn = NewPeer("listener");
    Peer& srv1 = NewPeer("server 1");
    Peer& srv2 = NewPeer("server 2");
    Peer& cli = NewPeer("client");
    ISocket* c = Connected(lsn, srv1, cli);
    const char stale[] = "stale;";
    const char fresh[] = "fresh";
    sc->Do([&] { c->Shutdown(); })
        .Await("first connection over", [&] { return cli.shutdown && srv1.shutdown; })
        .Do([&] {
            // The first connection has already been reported as over, so these bytes belong to no
            // connection and must not be kept for the next one.
            c->Send(stale, std::strlen(stale));
            // The flags still hold the outcome of the first connection. They are cleared before
            // Connect so that what is read from them later belongs to the second.
            cli.shutdown = false;
            cli.connected = false;
            // The listener hands the next connection to the peer named here, so this has to be set
            // before the client connects.
            lsn.acceptAs = &srv2;
            c->Connect(Addr("127.0.0.1", lsn.bindPort).c_str());
            c->Send(fresh, std::strlen(fresh));
        })
        .Await("accepted again", [&] { return srv2.accepted != nullptr; })
        .Do([&] {
            Own(srv2.accepted, srv2);
            srv2.StartReceiving(srv2.accepted, 100);
        })
        .Await("data", [&] { return srv2.received.size() >= std::strlen(fresh); });
    // The wait above uses >= on purpose: if the stale bytes did arrive, the count could jump from
    // 0 to 11 and never equal 5. The scenario then still ends, and the comparison below shows the
    // wrong text.
    CloseAll({&cli, &srv2, &lsn});
    ASSERT_TRUE(sc->Run());
    EXPECT_EQ(std::string(srv2.received.begin(), srv2.received.end()), fresh);
    // Only the fresh send is answered; the stale one is dropped without a result.
    EXPECT_EQ(cli.sendResults, 1);
}

TEST_F(TcpTest, RefusedConnectionLeavesTheListenerListeningAndASocketCanConnectAgain) {
    Peer& lsn = NewPeer("listener");
    Peer& srv = NewPeer("server");
    Peer& cli = NewPeer("client");
    Listen(lsn, srv);
    // With no peer to accept for and refuse set, the listener turns the first connection away. The
    // client still reports a connection, because the system completes the TCP handshake before the
    // listener's user decides.
    lsn.acceptAs = nullptr;
    lsn.refuse = true;
    ISocket* c = Make(tcp.get(), cli);
    uint8_t buffer[16];
    sc->Do([&] { c->Connect(Addr("127.0.0.1", lsn.bindPort).c_str()); })
        .Await("refused", [&] { return lsn.listenResults == 1 && cli.connected; })
        .Do([&] { c->Recv(buffer, sizeof(buffer), true); })
        .Await("client sees the close", [&] { return cli.shutdown; })
        .Do([&] {
            EXPECT_EQ(cli.reason, SSR_REMOTE_CLOSED);
            // The listener itself is left as it is; only its answer to the next connection
            // changes. The client's flags are cleared as well, because the next Await would
            // otherwise pass on the old connected value.
            lsn.refuse = false;
            lsn.acceptAs = &srv;
            cli.shutdown = false;
            cli.connected = false;
            c->Connect(Addr("127.0.0.1", lsn.bindPort).c_str()); // the same object, a new descriptor
        })
        .Await("second connection", [&] { return cli.connected && srv.accepted; })
        .Do([&] { Own(srv.accepted, srv); });
    CloseAll({&cli, &lsn});
    sc->Await("server closed", [&] { return srv.shutdown; });
    ASSERT_TRUE(sc->Run());
    // The refused connection counts as well, so two results mean that the listener kept working
    // after the refusal.
    EXPECT_EQ(lsn.listenResults, 2);
    EXPECT_EQ(lsn.listenAddress, "127.0.0.1");
}

// With every descriptor of the process in use, accept() fails with EMFILE while connections wait.
// Runs in a child whose descriptor limit it lowers; empty when the listener rested without
// spinning, logged the episode once, and took every connection once descriptors were free again.
class ListenerTest : public SocketTest {
protected:
    std::string OutOfDescriptors(ISocketProvider* provider, const std::string& path);

    // The sanitizers check the dynamic type of an object the first time a virtual call meets a
    // (class, static type) pair, and probe its memory through a pipe: with no descriptor left that
    // probe fails and the check reports a false fault. So every pair the listener's rest meets is
    // met once before: the listener's loop callback and timer, the test's pause, the timer tree,
    // and the trace (the log is on throughout). This file keeps the sanitizer's full checks for it
    // (sockets.cmake): a trap checks no dynamic type.
    void WarmTypeChecks(ISocket* listener, Pause& rest) {
        dynamic_cast<UIoContext*>(listener)->IoContextNotify(false, false, 1);
        dynamic_cast<UTimer*>(listener)->TimerOnTimeout(nullptr);
        Pause other(iomux.get(), sc.get());
        static_cast<UTimer&>(other).TimerOnTimeout(nullptr);
        // This is also the pause that ends the wait called "a while out of descriptors" in
        // OutOfDescriptors. Without this start, rest.over would not be set and the scenario would
        // not get past that wait.
        rest.Start(400); // beside the scenario's guard timer: the tree compares them
    }
};

// Listens, leaves no descriptor free, lets three clients connect, rests, then restores the limit
// and waits for the three to be accepted. Failures are gathered as text instead of gtest
// expectations, because the caller compares the string that comes back from the child; several
// reasons can appear at once. An empty path selects TCP, any other a Unix domain socket at that
// path.
std::string ListenerTest::OutOfDescriptors(ISocketProvider* provider, const std::string& path) {
    // This is a static setting shared by the stream sockets of the process, and it is not put
    // back; the change ends with the child.
    StreamSocket::acceptRetryMs = 50;
    // Logging has to be on, since the number of episodes and the EMFILE text are read from the
    // trace.
    log.logFlags = LOG_TCP | LOG_LDS;
    const bool unixDomain = !path.empty();
    Peer& lsn = NewPeer("listener");
    Peer& srv = NewPeer("server");
    lsn.acceptAs = &srv;
    ISocket* l = Make(provider, lsn);
    sockaddr_storage target{};
    socklen_t targetLength = 0;
    const int clients = 3;
    std::vector<int> raw;
    Pause rest(iomux.get(), sc.get());
    std::unique_ptr<StderrCapture> capture;
    rlimit saved{};
    double cpuBefore = 0, cpuDuring = 0;
    // These two start with values that count as failures, so a scenario that stops before the
    // measuring step cannot look like a success.
    int listenedWhileOut = -1;
    bool closedWhileOut = true;
    sc->Do([&] {
          l->Bind(unixDomain ? path.c_str() : "127.0.0.1", 0);
          l->Listen();
      })
        .Await("bound", [&] { return lsn.bindResults == 1; })
        .Do([&] {
            if (unixDomain) {
                auto* un = reinterpret_cast<sockaddr_un*>(&target);
                un->sun_family = AF_UNIX;
                // The target was zeroed and one byte is left out of the copy, so the path stays
                // terminated even if it had to be cut.
                std::strncpy(un->sun_path, path.c_str(), sizeof(un->sun_path) - 1);
                targetLength = sizeof(sockaddr_un);
            } else {
                auto* in = reinterpret_cast<sockaddr_in*>(&target);
                in->sin_family = AF_INET;
                in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                in->sin_port = htons(lsn.bindPort);
                targetLength = sizeof(sockaddr_in);
            }
            // The client sockets are made while descriptors are still to be had; later only
            // connect is called on them, which needs no new one. They are non-blocking because
            // connect runs on the loop's own thread, where waiting would stop the listener too.
            for (int i = 0; i < clients; i++) raw.push_back(::socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK, 0));
            capture = std::make_unique<StderrCapture>();
            WarmTypeChecks(l, rest);
            ::getrlimit(RLIMIT_NOFILE, &saved);
            // Every descriptor below the lowest free one is in use: none can be made any more.
            int lowest = ::dup(STDERR_FILENO);
            ::close(lowest);
            // The limit is one above the highest descriptor number allowed. If 0 to 11 are in use,
            // dup returns 12, and a limit of 12 leaves no number free. The hard limit is kept as
            // it was, so the soft one can be raised again without privileges.
            rlimit none{static_cast<rlim_t>(lowest), saved.rlim_max};
            ::setrlimit(RLIMIT_NOFILE, &none);
            // The system completes these connections by itself and holds them in the listener's
            // backlog, so the listener stays readable while accept fails. The results are not
            // checked, because a non-blocking connect usually reports that it is still in
            // progress.
            for (int fd : raw) ::connect(fd, reinterpret_cast<sockaddr*>(&target), targetLength);
            cpuBefore = thread_cpu_ms();
        })
        .Await("a while out of descriptors", [&] { return rest.over; })
        .Do([&] {
            // The figures are taken before the limit is restored; afterwards accept would succeed
            // and hide what happened during the shortage. CPU time is used and not elapsed time,
            // because a resting loop uses almost none while a spinning one uses nearly the whole
            // wait.
            cpuDuring = thread_cpu_ms() - cpuBefore;
            listenedWhileOut = lsn.listenResults;
            closedWhileOut = lsn.shutdown;
            ::setrlimit(RLIMIT_NOFILE, &saved);
        })
        .Await("every connection taken", [&] { return lsn.listenResults == clients || lsn.shutdown; });
    // The last wait also ends when the listener has closed, so a listener that gave up is reported
    // by its own reason and not as a scenario that hung.
    bool ran = sc->Run();
    // The capture exists only if the scenario got as far as the second step.
    std::string trace = capture ? capture->Stop() : "";
    size_t episodes = 0;
    for (size_t at = trace.find("the listener takes connections again"); at != std::string::npos;
         at = trace.find("the listener takes connections again", at + 1))
        episodes++;
    std::string why;
    if (!ran) why += "the scenario did not end; ";
    if (closedWhileOut) why += "the listener closed; ";
    if (listenedWhileOut != 0) why += "connections taken without descriptors; ";
    if (cpuDuring > 100.0) why += "the loop spun (" + std::to_string(cpuDuring) + " ms CPU); ";
    // No line means that the recovery was never logged, and more than one means that the shortage
    // was logged as several episodes.
    if (episodes != 1) why += std::to_string(episodes) + " episode lines; ";
    if (lsn.listenResults != clients) why += std::to_string(lsn.listenResults) + " connections taken afterwards; ";
    // This proves that accept really ran out of descriptors. Otherwise a limit that had no effect
    // could pass as a listener that coped.
    if (trace.find("Too many open files") == std::string::npos) why += "no EMFILE in the trace; ";
    return why;
}

TEST_F(ListenerTest, ListenersOfBothKindsOutliveRunningOutOfDescriptors) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/tabulo-accept-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // Each kind gets a child of its own, so the lowered limit and changed retry time of one run do
    // not reach the other or this process.
    EXPECT_EQ(run_in_child([&] { return OutOfDescriptors(tcp.get(), ""); }), "") << "TCP";
    std::string path = std::string(folder) + "/listener";
    EXPECT_EQ(run_in_child([&] { return OutOfDescriptors(uds.get(), path); }), "") << "Unix domain";
    ::unlink(path.c_str());
    ::rmdir(folder);
}

TEST_F(TcpTest, AddressesOfIPv4AndIPv6Connections) {
    for (bool v6 : {false, true}) {
        SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
        Peer& lsn = NewPeer("listener");
        Peer& srv = NewPeer("server");
        Peer& cli = NewPeer("client");
        const char* host = v6 ? "::1" : "127.0.0.1";
        Listen(lsn, srv, v6 ? "[::1]" : "127.0.0.1", v6);
        ISocket* c = Make(tcp.get(), cli, v6);
        char remote[64] = "", local[64] = "", accRemote[64] = "";
        uint16_t remotePort = 0, localPort = 0, accRemotePort = 0;
        sc->Do([&] {
              // An IPv6 address contains colons itself, so brackets mark where it ends and the
              // port begins, as in "[::1]:4000".
              std::string target = v6 ? "[::1]:" + std::to_string(lsn.bindPort) : Addr(host, lsn.bindPort);
              // The second argument is a name, yet the remote address read back below must still
              // be the numeric one that was connected to.
              c->Connect(target.c_str(), "server.example");
          })
            .Await("connected", [&] { return cli.connected && srv.accepted; })
            .Do([&] {
                Own(srv.accepted, srv);
                c->GetRemoteAddress(remote, sizeof(remote), &remotePort);
                c->GetLocalAddress(local, sizeof(local), &localPort);
                srv.accepted->GetRemoteAddress(accRemote, sizeof(accRemote), &accRemotePort);
            });
        CloseAll({&cli, &lsn});
        sc->Await("server closed", [&] { return srv.shutdown; });
        // The outcome is kept and asserted only at the end of the pass, so the address checks
        // still report their values when the run fails.
        bool ok = sc->Run();
        EXPECT_EQ(lsn.bindAddress, host);
        EXPECT_STREQ(remote, host);
        EXPECT_EQ(remotePort, lsn.bindPort);
        EXPECT_STREQ(local, host);
        EXPECT_STREQ(accRemote, host);
        // The client's local port is chosen by the system, so the only value to compare it with is
        // what the accepting side sees as its remote port.
        EXPECT_EQ(accRemotePort, localPort);
        EXPECT_EQ(lsn.listenAddress, host);
        TearDown(); // a fresh loop for the next family, while this one's peers exist
        // SetUp also runs after the second pass, so the fixture is whole again when gtest calls
        // TearDown at the end of the test.
        SetUp();
        ASSERT_TRUE(ok);
    }
}

TEST_F(TcpTest, EmptyReceiveDoubleShutdownAndTrafficClass) {
    Peer& lsn = NewPeer("listener");
    Peer& srv = NewPeer("server");
    Peer& cli = NewPeer("client");
    ISocket* c = Connected(lsn, srv, cli);
    uint8_t buffer[4];
    std::vector<int> classes;
    sc->Do([&] {
          // A receive of zero bytes is answered with a result of length 0, although the peer sends
          // nothing.
          c->Recv(buffer, 0);
          for (int k : {1, 2, 3}) {
              c->SetQoS(k);
              // The variable is reset for each class, so a failed query would put -1 in the list
              // and not the value of the class before.
              int tos = -1;
              socklen_t length = sizeof(tos);
              ::getsockopt(socket_fd(c), IPPROTO_IP, IP_TOS, &tos, &length);
              classes.push_back(tos);
          }
      })
        .Await("empty receive", [&] { return cli.recvResults == 1; })
        .Do([&] {
            c->Shutdown();
            // The second call comes before the first has been reported, and the user must still
            // see one shutdown event.
            c->Shutdown();
            srv.accepted->Shutdown();
        })
        .Await("closed", [&] { return cli.shutdown && srv.shutdown; });
    CloseAll({&lsn});
    ASSERT_TRUE(sc->Run());
    EXPECT_EQ(cli.lastLength, 0u);
    EXPECT_EQ(count_events(cli, "shutdown"), 1u);
    EXPECT_EQ(classes, (std::vector<int>{0x88, 0xB8, 0xB8})); // class 3 leaves the last one
}

TEST_F(TcpTest, HexDumpsMaskAuthorizationValuesButTheDataIsSentUnchanged) {
    log.logFlags = LOG_TCP;
    Peer& lsn = NewPeer("listener");
    Peer& srv = NewPeer("server");
    Peer& cli = NewPeer("client");
    ISocket* c = Connected(lsn, srv, cli);
    const std::string request = "GET / HTTP/1.1\r\nHost: a\r\nAuthorization: Basic ZZZZZZZZZZZZZZZZ\r\n"
                                "proxy-authorization: Digest ZZZZZZZZZZZZ\r\n\r\n";
    sc->Do([&] {
          srv.StartReceiving(srv.accepted, 4096);
          testing::internal::CaptureStderr();
          // in two pieces, cut inside the field name
          c->Send(request.data(), 30);
          c->Send(request.data() + 30, request.size() - 30);
      })
        .Await("received", [&] { return srv.received.size() == request.size(); })
        .Do([&] { log.logFlags = 0; });
    CloseAll({&cli, &srv, &lsn});
    ASSERT_TRUE(sc->Run());
    std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(srv.received.begin(), srv.received.end()), request);
    // The dump shows bytes both as text and as hex, and 5A is the code of Z, so the value must be
    // missing from both. The second field is written in lower case, so the match must not depend
    // on case.
    EXPECT_EQ(trace.find("ZZZZ"), std::string::npos);
    EXPECT_EQ(trace.find("5A 5A"), std::string::npos);
    EXPECT_NE(trace.find("2A 2A 2A 2A"), std::string::npos); // the masked value is dumped
    EXPECT_NE(trace.find("Host"), std::string::npos);        // the rest is not
}

// A user that deletes its socket in SocketShutdown, as owners do; the socket must not be touched
// after that callback.
class DeletingUser : public USocket {
public:
    explicit DeletingUser(Scenario* sc) : sc(sc) {}
    // The reason and the count are stored before the socket is deleted, and Poke comes last so
    // that a condition checked then sees the new values. Nothing after the delete uses s.
    void SocketShutdown(ISocket* s, socket_shutdown_reason_t r) override {
        reason = r;
        shutdowns++;
        delete s;
        sc->Poke();
    }
    void SocketRecvCanceled(ISocket*, void*) override { canceled++; }
    void SocketConnectComplete(ISocket*) override {
        connected = true;
        sc->Poke();
    }
    // Not owned: the scenario has to outlive the user, because the callbacks poke it.
    Scenario* sc;
    socket_shutdown_reason_t reason = SSR_NORMAL;
    int shutdowns = 0;
    int canceled = 0;
    bool connected = false;
};

TEST_F(TcpTest, UsersMayDeleteTheirSocketInSocketShutdown) {
    Peer& lsn = NewPeer("listener");
    Peer& srv = NewPeer("server");
    Peer& srv2 = NewPeer("second server");
    Listen(lsn, srv);
    // There is one user for each way a socket can end here: a refused connect, a close by the
    // peer, ShutdownConnected, and a datagram socket shut down with a receive pending.
    DeletingUser refused(sc.get()), remoteClosed(sc.get()), connectedEnded(sc.get()), datagram(sc.get());
    // The sockets are created straight from the providers and deleted by their users. After the
    // matching shutdown these pointers dangle, so the later steps touch only b and c, and only
    // while those are alive.
    ISocket* a = tcp->CreateSocket(iomux.get(), &refused, &log, false);
    ISocket* b = tcp->CreateSocket(iomux.get(), &remoteClosed, &log, false);
    ISocket* c = tcp->CreateSocket(iomux.get(), &connectedEnded, &log, false);
    ISocket* d = udp->CreateSocket(iomux.get(), &datagram, &log, false);
    uint8_t buffer[64];
    sc->Do([&] {
          a->Connect(Addr("127.0.0.1", closed_port()).c_str());
          b->Connect(Addr("127.0.0.1", lsn.bindPort).c_str());
          d->Bind("127.0.0.1", 0);
          d->Recv(buffer, sizeof(buffer));
          // The shutdown follows the receive in the same step, so the receive is still pending and
          // has to be canceled. The Await below waits for this end before the same buffer is given
          // to b.
          d->Shutdown();
      })
        .Await("refused, datagram closed, connected",
               [&] { return refused.shutdowns && datagram.shutdowns && remoteClosed.connected && srv.accepted; })
        .Do([&] {
            // the peer goes away while a receive waits: the readiness path ends the socket
            b->Recv(buffer, sizeof(buffer));
            Own(srv.accepted, srv);
            srv.accepted->Shutdown();
            lsn.acceptAs = &srv2;
            c->Connect(Addr("127.0.0.1", lsn.bindPort).c_str());
        })
        .Await("remote closed and second connection",
               [&] { return remoteClosed.shutdowns && connectedEnded.connected && srv2.accepted; })
        .Do([&] {
            Own(srv2.accepted, srv2);
            // This ends c through its provider, without a call on the socket itself, and its user
            // must be told and may delete it there as well.
            tcp->ShutdownConnected();
        });
    CloseAll({&lsn});
    sc->Await("server closed", [&] { return srv.shutdown; });
    sc->Await("second connection ended", [&] { return connectedEnded.shutdowns > 0; });
    ASSERT_TRUE(sc->Run());
    EXPECT_EQ(refused.reason, SSR_CONNECT_FAILED);
    EXPECT_EQ(remoteClosed.reason, SSR_REMOTE_CLOSED);
    EXPECT_EQ(remoteClosed.canceled, 1);
    EXPECT_EQ(datagram.canceled, 1);
    // Exactly one callback each: a second one would delete the same socket twice.
    for (DeletingUser* u : {&refused, &remoteClosed, &connectedEnded, &datagram}) EXPECT_EQ(u->shutdowns, 1);
}

TEST(TcpDeathTest, ProgrammingErrorsStopTheProgram) {
    // In this style the child starts the test binary afresh to run the statement, instead of going
    // on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using Lone = LoneSocket<ClientTCPSocketProvider>;
    // The socket is deleted directly after it is made, with no SocketShutdown in between; that
    // callback is where a user may delete it.
    EXPECT_DEATH(
        {
            Lone t(CreateTCPSocketProvider);
            delete t.Make();
        },
        "TCPSocket::~TCPSocket deleted without waiting for SocketShutdown");
    // The pattern is a regular expression, so the parentheses of the message are escaped to be
    // matched literally.
    EXPECT_DEATH(
        {
            Lone t(CreateTCPSocketProvider);
            t.provider->UpgradeToTLSSocket(nullptr, t.iomux.get(), &t.peer, &t.log);
        },
        "UpgradeToTLSSocket\\(\\) only allowed for TLSSocketProviders!");
    // The socket was never connected, so the first receive cannot finish and its buffer is still
    // set when the second one is called.
    EXPECT_DEATH(
        {
            Lone t(CreateTCPSocketProvider);
            ISocket* s = t.Make();
            uint8_t buffer[4];
            s->Recv(buffer, sizeof(buffer));
            s->Recv(buffer, sizeof(buffer));
        },
        "TCPSocket::Recv called with an already set receive buffer");
}

} // namespace
