/*
 * Runs TLS sockets from the provider under test against each other over loopback, and against
 * `openssl s_server` child processes. A test builds peers, contexts and sockets, then queues steps
 * and wait conditions on the scenario `sc`; `Run` carries them out, and the final checks read what
 * the peers recorded. Steps capture the test's locals by reference, so those locals must live
 * until `Run` returns. Values known only during the run, such as the listener's port or an
 * accepted socket, have to be read inside a step.
 */
#include <cstdlib>
#include <cstring>

#include "client/service/tlssocket.h"
#include "tests/client/service/socket_fixture.h"
#include "tests/support/tls_test_util.h"

namespace {

// A socket user that also hears of upgrades and ALPN choices.
class TlsPeer : public Peer {
public:
    using Peer::Peer;
    void SocketUpgradeToTLSComplete(ISocket*) override {
        // The event and the flag are recorded before the scenario is poked, so a condition waiting
        // for `upgraded` already finds it true.
        events.push_back("upgrade");
        upgraded = true;
        scenario->Poke();
    }
    bool SocketCheckAlpn(ISocket*, const char* protocol) override {
        // The three outcomes stay apart: "(not asked)" if this is never called, "(null)" for a
        // null protocol, otherwise the name. A `std::string` must not be built from a null
        // pointer, hence the test.
        alpnSeen = protocol ? protocol : "(null)";
        // Returning false refuses the protocol; the ALPN test expects the connection to end with
        // `SSR_ALPN_REJECTED` then.
        return allowAlpn;
    }
    bool upgraded = false;
    bool allowAlpn = true;
    std::string alpnSeen = "(not asked)";
};

// Sends back whatever it receives.
class EchoPeer : public TlsPeer {
public:
    using TlsPeer::TlsPeer;
    void SocketRecvResult(ISocket* s, void* data, size_t length) override {
        // Exactly one send per receive result: the ten megabyte test compares the two counts. The
        // echo is handed over before the base method deals with the result.
        s->Send(data, length);
        TlsPeer::SocketRecvResult(s, data, length);
    }
};

// Adds a TLS provider to the plain socket fixture. Contexts, peers and child processes are kept
// until the fixture is destroyed, so the pointers and references handed out below hold for the
// whole test.
class TlsSocketTest : public SocketTest {
protected:
    void SetUp() override {
        TestPki::Get();
        // The base class comes first because the TLS provider is built on its `tcp` provider.
        SocketTest::SetUp();
        tls.reset(CreateTLSSocketProvider(tcp.get()));
    }
    void TearDown() override {
        // The reverse of `SetUp`: the TLS provider still exists while the base class tears down.
        SocketTest::TearDown();
        tls.reset();
    }

    TlsPeer& NewTlsPeer(std::string name) {
        // The vector holds pointers, so a peer stays where it is when the vector grows and earlier
        // references remain good.
        tlsPeers.push_back(std::make_unique<TlsPeer>(sc.get(), std::move(name)));
        return *tlsPeers.back();
    }
    EchoPeer& NewEchoPeer(std::string name) {
        tlsPeers.push_back(std::make_unique<EchoPeer>(sc.get(), std::move(name)));
        // The cast is valid because the element just added is an `EchoPeer`.
        return static_cast<EchoPeer&>(*tlsPeers.back());
    }
    // The fixture keeps the context and the caller only borrows it. The cases further down call
    // profile 0 fast, 1 normal and 2 strict.
    SSLSocketContext* NewContext(int profile = 1) {
        contexts.emplace_back(GetSSLProvider()->CreateSSLSocketContext(&log));
        contexts.back()->SetTlsProfile(profile);
        return contexts.back().get();
    }
    // A context with the default profile that also presents the leaf's certificate, for the
    // accepting side.
    SSLSocketContext* ServerContext(const TestPki::Leaf& leaf) {
        SSLSocketContext* c = NewContext();
        c->SetServerCertificate(reinterpret_cast<const uint8_t*>(leaf.pem.data()), leaf.pem.size(), nullptr);
        return c;
    }
    ISocket* MakeTls(Peer& peer, SSLSocketContext* context) {
        // The fourth argument is false for the IPv4 sockets in these tests; the IPv6 test passes
        // true and therefore creates its sockets itself.
        ISocket* s = tls->CreateSocket(iomux.get(), &peer, &log, false, context);
        Own(s, peer);
        return s;
    }
    // A TLS listener on 127.0.0.1 handing its connections to `server`.
    ISocket* TlsListen(Peer& listener, Peer& server, SSLSocketContext* context) {
        ISocket* l = MakeTls(listener, context);
        listener.acceptAs = &server;
        // `l` is captured by value because this function has returned by the time the step runs.
        // `listener` is the caller's object, so a reference to it is enough. Port 0 lets the
        // system choose; later steps read the choice from `listener.bindPort`.
        sc->Do([l] {
              l->Bind("127.0.0.1", 0);
              l->Listen();
          }).Await("bind result", [&listener] { return listener.bindResults > 0; });
        return l;
    }
    // An openssl s_server on a free port with the certificate and further arguments.
    // The server takes a port of its own and names it: a port found free first could be taken
    // by another test's server before this one binds it.
    ChildProcess& StartServer(const TestPki::Leaf& leaf, std::vector<std::string> extra, uint16_t* port) {
        // The extra arguments go after the fixed ones, so a case can add options such as `-tls1_2`
        // but does not repeat address, certificate or key.
        std::vector<std::string> argv = {"openssl", "s_server",    "-accept", "127.0.0.1:0",
                                         "-cert",   leaf.certFile, "-key",    leaf.keyFile};
        argv.insert(argv.end(), extra.begin(), extra.end());
        children.push_back(std::make_unique<ChildProcess>());
        ChildProcess& p = *children.back();
        EXPECT_TRUE(p.Start(argv));
        // Waiting for this line also means that the server is listening before a client tries to
        // connect. The text returned is parsed as a number from its start; without digits there
        // `atoi` gives 0, which the check below reports together with the server's output.
        const std::string accepted = p.WaitForLine("ACCEPT 127.0.0.1:");
        *port = static_cast<uint16_t>(std::atoi(accepted.c_str()));
        EXPECT_NE(*port, 0) << p.output;
        return p;
    }

    static const TestPki::Leaf& LocalLeaf() {
        // Issued on first use and then shared by the tests of this process. `alt.test` is there so
        // that the resumption test can reach the same server under a second valid name.
        static TestPki::Leaf leaf = TestPki::Get().Issue("localhost", "DNS:localhost,DNS:alt.test,IP:127.0.0.1");
        return leaf;
    }

    std::unique_ptr<TLSSocketProvider> tls;
    std::vector<std::unique_ptr<SSLSocketContext>> contexts;
    std::vector<std::unique_ptr<TlsPeer>> tlsPeers;
    std::vector<std::unique_ptr<ChildProcess>> children;
};

TEST_F(TlsSocketTest, TenMegabytesEchoIntactWithOneSendResultPerUserSend) {
    TlsPeer& lsn = NewTlsPeer("listener");
    EchoPeer& srv = NewEchoPeer("server");
    TlsPeer& cli = NewTlsPeer("client");
    ISocket* l = TlsListen(lsn, srv, ServerContext(LocalLeaf()));
    ISocket* c = MakeTls(cli, NewContext());
    const auto data = pattern(10 * 1024 * 1024, 3);
    std::vector<size_t> pieces;
    for (size_t at = 0, i = 0; at < data.size(); ++i) {
        // Sizes vary between 700 and 40699 bytes: i = 0 gives 700, i = 1 gives 8619, i = 5 gives
        // 40295, i = 6 wraps to 8214. A TLS record carries at most 16384 bytes of plaintext, so
        // the larger pieces need several records and must still yield a single send result. The
        // minimum cuts the last piece to what is left.
        size_t n = std::min<size_t>(700 + (i * 7919) % 40000, data.size() - at);
        pieces.push_back(n);
        at += n;
    }
    uint16_t clientPort = 0;
    sc->Do([&] { c->Connect(Addr("127.0.0.1", lsn.bindPort).c_str(), "localhost"); })
        .Await("connected and accepted", [&] { return cli.connected && srv.accepted; })
        .Do([&] {
            // The accepted socket exists only from here on, so ownership can't be arranged before
            // the scenario runs.
            Own(srv.accepted, srv);
            srv.StartReceiving(srv.accepted, 16384);
            cli.StartReceiving(c, 16384);
            char text[64];
            // Only the port is kept; it is compared later with the address that the listener was
            // told.
            c->GetLocalAddress(text, sizeof(text), &clientPort);
            size_t at = 0;
            for (size_t n : pieces) {
                c->Send(data.data() + at, n);
                at += n;
            }
        })
        .Await("all echoed", [&] { return cli.received.size() == data.size(); })
        .Await("all send results", [&] { return cli.sendResults == static_cast<int>(pieces.size()); });
    // The server's peer is left out on purpose: its socket has to notice the client's close by
    // itself, which the next wait checks.
    CloseAll({&cli, &lsn});
    sc->Await("server sees the close", [&] { return srv.shutdown; });
    ASSERT_TRUE(sc->Run(120000));

    EXPECT_TRUE(cli.received == data);
    EXPECT_EQ(cli.sendResults, static_cast<int>(pieces.size()));
    EXPECT_EQ(srv.sendResults, srv.recvResults); // the server's echoes, one result each
    EXPECT_EQ(lsn.listenAddress, "127.0.0.1:" + std::to_string(clientPort));
    EXPECT_EQ(cli.reason, SSR_NORMAL);
    EXPECT_EQ(srv.events.front(), "accept");
    (void)l;
}

// A server that answers and closes at once: what it sent before its close still reaches a client
// that reads only later, and the close is reported after the last byte.
TEST_F(TlsSocketTest, PlaintextSentBeforeThePeersCloseIsReceivedAfterIt) {
    TlsPeer& lsn = NewTlsPeer("listener");
    TlsPeer& srv = NewTlsPeer("server");
    TlsPeer& cli = NewTlsPeer("client");
    Peer& probe = NewPeer("probe");
    TlsListen(lsn, srv, ServerContext(LocalLeaf()));
    ISocket* c = MakeTls(cli, NewContext());
    ISocket* p = Make(tcp.get(), probe);
    const auto data = pattern(100000, 5);
    uint8_t first = 0;
    sc->Do([&] { c->Connect(Addr("127.0.0.1", lsn.bindPort).c_str(), "localhost"); })
        .Await("connected and accepted", [&] { return cli.connected && srv.accepted; })
        .Do([&] {
            Own(srv.accepted, srv);
            // Takes a single byte, so the client has decrypted data while the other 99999 bytes
            // are still unread when the server closes.
            c->Recv(&first, 1, true);
            srv.accepted->Send(data.data(), data.size());
        })
        .Await("the first byte", [&] { return cli.recvResults == 1; })
        .Await("the server's send", [&] { return srv.sendResults == 1; })
        .Do([&] { srv.accepted->Shutdown(); })
        .Await("the server has closed", [&] { return srv.shutdown; })
        // a connection of its own: once it stands, the client's loop has seen the server's close
        .Do([&] {
            // The listener now turns connections away. That does not disturb the probe, a plain
            // TCP socket that needs no TLS handshake to count as connected.
            lsn.acceptAs = nullptr;
            lsn.refuse = true;
            p->Connect(Addr("127.0.0.1", lsn.bindPort).c_str());
        })
        .Await("probe connected", [&] { return probe.connected; })
        .Do([&] { cli.StartReceiving(c, 4096); })
        .Await("the client sees the close", [&] { return cli.shutdown; });
    CloseAll({&lsn, &probe});
    ASSERT_TRUE(sc->Run(60000));
    ASSERT_EQ(cli.received.size(), data.size());
    // The byte read on its own counts in `received` as well, so the sizes agree at 100000. Its
    // value is checked through `first`, and the comparison here starts at the second byte.
    EXPECT_TRUE(std::equal(data.begin() + 1, data.end(), cli.received.begin() + 1));
    EXPECT_EQ(first, data[0]);
}

TEST_F(TlsSocketTest, SendRightAfterConnectArrivesAndIsAnsweredOnce) {
    log.logFlags = LOG_TLS | LOG_TCP; // every trace line and dump of the path runs once
    TlsPeer& lsn = NewTlsPeer("listener");
    TlsPeer& srv = NewTlsPeer("server");
    TlsPeer& cli = NewTlsPeer("client");
    TlsListen(lsn, srv, ServerContext(LocalLeaf()));
    ISocket* c = MakeTls(cli, NewContext());
    const char first[] = "sent before the TCP connection stands";
    const char second[] = "and a second one";
    sc->Do([&] {
          c->Connect(Addr("127.0.0.1", lsn.bindPort).c_str(), "localhost");
          // Both sends are issued in the same step as `Connect`, before any connection exists, so
          // the socket has to hold them until the handshake is done.
          c->Send(first, sizeof(first) - 1);
          c->Send(second, sizeof(second) - 1);
      })
        .Await("accepted", [&] { return srv.accepted != nullptr; })
        .Do([&] {
            Own(srv.accepted, srv);
            srv.StartReceiving(srv.accepted);
        })
        .Await("both arrived", [&] { return srv.received.size() == sizeof(first) + sizeof(second) - 2; })
        .Await("both answered", [&] { return cli.sendResults == 2; });
    CloseAll({&cli, &lsn});
    sc->Await("server sees the close", [&] { return srv.shutdown; });
    ASSERT_TRUE(sc->Run());

    EXPECT_EQ(std::string(srv.received.begin(), srv.received.end()), std::string(first) + second);
    EXPECT_EQ(cli.sendResults, 2);
    // The connection is reported before any of its send results.
    ASSERT_FALSE(cli.events.empty());
    EXPECT_EQ(cli.events.front(), "connect");
}

TEST_F(TlsSocketTest, SecondConnectionToTheSameNameResumesAnotherNameDoesNot) {
    TlsPeer& lsn = NewTlsPeer("listener");
    TlsPeer& unused = NewTlsPeer("unused");
    TlsListen(lsn, unused, ServerContext(LocalLeaf()));
    // All four connections share this context and differ only in the server name, so a session
    // from one attempt is available to the next.
    SSLSocketContext* clientContext = NewContext();
    struct Attempt {
        const char* name;
        std::unique_ptr<TlsPeer> cli;
        std::unique_ptr<EchoPeer> srv;
        ISocket* c = nullptr;
        bool resumed = false;
        bool connected = false;
    };
    // Sized once and never grown, because the queued steps keep references to the elements.
    std::vector<Attempt> attempts(4);
    const char* names[] = {"localhost", "localhost", "alt.test", "alt.test"};
    for (size_t i = 0; i < attempts.size(); ++i) {
        attempts[i].name = names[i];
        attempts[i].cli = std::make_unique<TlsPeer>(sc.get(), "client");
        attempts[i].srv = std::make_unique<EchoPeer>(sc.get(), "server");
    }
    static const char ping[] = "ping";
    for (auto& a : attempts) {
        // Each connection ends and its socket is deleted before the next one starts.
        sc->Do([&] {
              // Switched inside the step, since all attempts are queued before the first one runs
              // and each needs its own server peer.
              lsn.acceptAs = a.srv.get();
              // `Own` is not called for these sockets because the last step of the attempt deletes
              // them.
              a.c = tls->CreateSocket(iomux.get(), a.cli.get(), &log, false, clientContext);
              a.c->Connect(Addr("127.0.0.1", lsn.bindPort).c_str(), a.name);
          })
            .Await("connected", [&] { return a.cli->connected && a.srv->accepted; })
            .Do([&] {
                a.srv->StartReceiving(a.srv->accepted);
                a.cli->StartReceiving(a.c);
                // In TLS 1.3 the server sends its session tickets after the handshake, and the
                // client takes them in only while reading. Waiting for the echo ensures that it
                // has read before it closes; without that the next attempt might have nothing to
                // resume.
                a.c->Send(ping, 4);
            })
            .Await("echo", [&] { return a.cli->received.size() == 4; })
            .Do([&] {
                a.connected = true;
                // Has to be asked while the socket still exists; the result outlives it in
                // `attempts`.
                a.resumed = static_cast<TLSSocket*>(a.c)->SessionResumed();
                a.c->Shutdown();
            })
            .Await("both closed", [&] { return a.cli->shutdown && a.srv->shutdown; })
            .Do([&] {
                delete a.c;
                delete a.srv->accepted;
            });
    }
    CloseAll({&lsn});
    ASSERT_TRUE(sc->Run(30000));

    for (auto& a : attempts) EXPECT_TRUE(a.connected) << a.name;
    EXPECT_FALSE(attempts[0].resumed);
    EXPECT_TRUE(attempts[1].resumed);
    EXPECT_FALSE(attempts[2].resumed) << "a session of another name must not be offered";
    EXPECT_TRUE(attempts[3].resumed);
}

// One client connection per case to its own openssl s_server, one after the other.
struct ServerCase {
    std::string what;
    TestPki::Leaf leaf;
    std::vector<std::string> serverArgs;
    const char* serverName; // null: the connect host is checked
    int profile;
    // The expected outcome: true for a connection with a normal close, false for a TLS error
    // without a connect.
    bool connects;
};

// Runs a table of `ServerCase` entries, so that a new case needs only a new row.
class TlsServerCasesTest : public TlsSocketTest {
protected:
    void RunCases(std::vector<ServerCase>& cases) {
        struct Run {
            std::unique_ptr<TlsPeer> cli;
            ChildProcess* server;
            uint16_t port = 0;
            ISocket* c = nullptr;
        };
        std::vector<Run> runs(cases.size());
        for (size_t i = 0; i < cases.size(); ++i) {
            // All servers are started before the scenario runs, so each port is already known when
            // its step connects.
            runs[i].server = &StartServer(cases[i].leaf, cases[i].serverArgs, &runs[i].port);
            runs[i].cli = std::make_unique<TlsPeer>(sc.get(), cases[i].what);
        }
        for (size_t i = 0; i < cases.size(); ++i) {
            Run& r = runs[i];
            ServerCase& k = cases[i];
            sc->Do([&] {
                  // Each case gets a fresh context, so neither the profile nor a session carries
                  // over from the case before.
                  r.c = tls->CreateSocket(iomux.get(), r.cli.get(), &log, false, NewContext(k.profile));
                  r.c->Connect(Addr("127.0.0.1", r.port).c_str(), k.serverName);
              })
                .Await(k.what + ": connected or closed", [&] { return r.cli->connected || r.cli->shutdown; })
                .Do([&] {
                    // A rejected handshake has already closed the client; only a connected one has
                    // to be shut down here.
                    if (!r.cli->shutdown) r.c->Shutdown();
                })
                .Await(k.what + ": closed", [&] { return r.cli->shutdown; })
                .Do([&] { delete r.c; });
        }
        ASSERT_TRUE(sc->Run(60000));
        for (size_t i = 0; i < cases.size(); ++i) {
            runs[i].server->Stop();
            EXPECT_EQ(runs[i].cli->connected, cases[i].connects) << cases[i].what << "\n" << runs[i].server->output;
            EXPECT_EQ(runs[i].cli->reason, cases[i].connects ? SSR_NORMAL : SSR_TLS_ERROR) << cases[i].what;
        }
    }
};

TEST_F(TlsServerCasesTest, CertificatesAreCheckedForTrustAndName) {
    auto& pki = TestPki::Get();
    std::vector<ServerCase> cases = {
        {"trusted name", LocalLeaf(), {}, "localhost", 1, true},
        {"untrusted", pki.Issue("localhost", "DNS:localhost,IP:127.0.0.1", true), {}, "localhost", 1, false},
        {"wrong name", pki.Issue("other.test", "DNS:other.test"), {}, "localhost", 1, false},
        {"IP certificate, no name", pki.Issue("ip", "IP:127.0.0.1"), {}, nullptr, 1, true},
        {"IP certificate, IP as name", pki.Issue("ip", "IP:127.0.0.1"), {}, "127.0.0.1", 1, true},
        {"name certificate, no name", pki.Issue("name", "DNS:localhost"), {}, nullptr, 1, false},
    };
    RunCases(cases);
}

TEST_F(TlsServerCasesTest, ProfilesBoundTheProtocolVersions) {
    // The server's arguments pin its version and the client's profile decides. `@SECLEVEL=0` is
    // needed for the old versions, which current OpenSSL refuses at its default level. Without it
    // the TLS 1.1 case could fail because of the server and say nothing about the client's
    // profile.
    std::vector<ServerCase> cases = {
        {"strict, TLS 1.3", LocalLeaf(), {}, "localhost", 2, true},
        {"strict, TLS 1.2", LocalLeaf(), {"-tls1_2"}, "localhost", 2, false},
        {"normal, TLS 1.2", LocalLeaf(), {"-tls1_2"}, "localhost", 1, true},
        {"normal, TLS 1.1", LocalLeaf(), {"-tls1_1", "-cipher", "ALL:@SECLEVEL=0"}, "localhost", 1, false},
        {"fast, TLS 1.0", LocalLeaf(), {"-tls1", "-cipher", "ALL:@SECLEVEL=0"}, "localhost", 0, true},
    };
    RunCases(cases);
}

TEST_F(TlsSocketTest, RefusedAlpnChoiceEndsWithReason12AndNoConnect) {
    uint16_t port = 0;
    ChildProcess& server = StartServer(LocalLeaf(), {"-alpn", "h2"}, &port);
    SSLSocketContext* context = NewContext();
    // The null pointer ends the list, as no count is passed. The server knows only h2, so that is
    // the protocol the peer is asked about.
    const char* protocols[] = {"h2", "http/1.1", nullptr};
    context->SetALPNProcotols(protocols);
    TlsPeer& cli = NewTlsPeer("client");
    cli.allowAlpn = false;
    ISocket* c = MakeTls(cli, context);
    sc->Do([&] { c->Connect(Addr("127.0.0.1", port).c_str(), "localhost"); }).Await("closed", [&] {
        return cli.shutdown;
    });
    ASSERT_TRUE(sc->Run());
    EXPECT_EQ(cli.alpnSeen, "h2") << server.output;
    EXPECT_EQ(cli.reason, SSR_ALPN_REJECTED);
    // The protocol is checked before the connection is reported, so a refusal must leave no
    // connect event behind.
    EXPECT_EQ(count_events(cli, "connect"), 0u);
}

TEST_F(TlsSocketTest, ShutdownSendsCloseNotifyBeforeTheTcpClose) {
    uint16_t port = 0;
    ChildProcess& server = StartServer(LocalLeaf(), {}, &port);
    TlsPeer& cli = NewTlsPeer("client");
    ISocket* c = MakeTls(cli, NewContext());
    const char hello[] = "hello openssl\n";
    sc->Do([&] { c->Connect(Addr("127.0.0.1", port).c_str(), "localhost"); })
        .Await("connected", [&] { return cli.connected; })
        .Do([&] { c->Send(hello, sizeof(hello) - 1); })
        .Await("sent", [&] { return cli.sendResults == 1; })
        .Do([&] { c->Shutdown(); })
        .Await("closed", [&] { return cli.shutdown; });
    ASSERT_TRUE(sc->Run());
    EXPECT_EQ(cli.reason, SSR_NORMAL);
    // s_server writes DONE when it reads close_notify, ERROR when the connection just ends.
    EXPECT_TRUE(server.WaitFor("DONE")) << server.output;
    EXPECT_NE(server.output.find("hello openssl"), std::string::npos);
    EXPECT_EQ(server.output.find("ERROR"), std::string::npos) << server.output;
}

// Starts from two connected plain TCP sockets and puts TLS on both ends afterwards. Completion is
// reported as an upgrade, not as a connect, and the client gives no server name.
TEST_F(TlsSocketTest, UpgradedTcpSocketsRunBothSidesOfTheHandshake) {
    Peer& lsn = NewPeer("tcp listener");
    Peer& tcpServer = NewPeer("tcp server");
    Peer& tcpClient = NewPeer("tcp client");
    TlsPeer& srv = NewTlsPeer("tls server");
    TlsPeer& cli = NewTlsPeer("tls client");
    Listen(lsn, tcpServer);
    SSLSocketContext* serverContext = ServerContext(LocalLeaf());
    SSLSocketContext* clientContext = NewContext();
    // Not passed to `Own`, because the TLS socket created from it takes it over; a second owner
    // would delete it twice.
    ISocket* tcpC = tcp->CreateSocket(iomux.get(), &tcpClient, &log);
    ISocket* s = nullptr;
    ISocket* c = nullptr;
    const char question[] = "upgraded?";
    const char answer[] = "yes";
    sc->Do([&] { tcpC->Connect(Addr("127.0.0.1", lsn.bindPort).c_str()); })
        .Await("tcp connected", [&] { return tcpClient.connected && tcpServer.accepted; })
        .Do([&] {
            // The TLS sockets own the TCP sockets from now on.
            s = tls->UpgradeToTLSSocket(tcpServer.accepted, iomux.get(), &srv, &log, serverContext);
            c = tls->UpgradeToTLSSocket(tcpC, iomux.get(), &cli, &log, clientContext);
            Own(s, srv);
            Own(c, cli);
        })
        .Await("both upgraded", [&] { return srv.upgraded && cli.upgraded; })
        .Do([&] {
            srv.StartReceiving(s);
            cli.StartReceiving(c);
            // The terminating zero is sent too, which lets the received bytes be compared as C
            // strings at the end.
            c->Send(question, sizeof(question));
        })
        .Await("question", [&] { return srv.received.size() == sizeof(question); })
        .Do([&] { s->Send(answer, sizeof(answer)); })
        .Await("answer", [&] { return cli.received.size() == sizeof(answer); });
    CloseAll({&cli, &srv, &lsn});
    ASSERT_TRUE(sc->Run());
    EXPECT_STREQ(reinterpret_cast<const char*>(srv.received.data()), question);
    EXPECT_STREQ(reinterpret_cast<const char*>(cli.received.data()), answer);
    // The client context was given no protocols, so there is no choice to ask about.
    EXPECT_EQ(cli.alpnSeen, "(not asked)");
    EXPECT_EQ(count_events(cli, "connect"), 0u);
}

TEST_F(TlsSocketTest, ListenerNamesAnIpv6PeerInBrackets) {
    TlsPeer& lsn = NewTlsPeer("listener");
    TlsPeer& srv = NewTlsPeer("server");
    TlsPeer& cli = NewTlsPeer("client");
    // The alternative name reads as `IP:` followed by the address `::1`. It must match the connect
    // host, because the client passes no server name.
    auto leaf = TestPki::Get().Issue("v6", "IP:::1");
    ISocket* l = tls->CreateSocket(iomux.get(), &lsn, &log, true, ServerContext(leaf));
    Own(l, lsn);
    lsn.acceptAs = &srv;
    ISocket* c = tls->CreateSocket(iomux.get(), &cli, &log, true, NewContext());
    Own(c, cli);
    uint16_t clientPort = 0;
    char remote[64] = "";
    uint16_t remotePort = 0;
    sc->Do([&] {
          l->Bind("::1", 0);
          l->Listen();
      })
        .Await("bound", [&] { return lsn.bindResults > 0; })
        .Do([&] { c->Connect(("[::1]:" + std::to_string(lsn.bindPort)).c_str(), nullptr); })
        .Await("connected", [&] { return cli.connected && srv.accepted; })
        .Do([&] {
            Own(srv.accepted, srv);
            char local[64];
            c->GetLocalAddress(local, sizeof(local), &clientPort);
            c->GetRemoteAddress(remote, sizeof(remote), &remotePort);
        });
    CloseAll({&cli, &srv, &lsn});
    ASSERT_TRUE(sc->Run());
    EXPECT_EQ(lsn.listenAddress, "[::1]:" + std::to_string(clientPort));
    EXPECT_STREQ(remote, "::1");
    EXPECT_EQ(remotePort, lsn.bindPort);
}

TEST_F(TlsSocketTest, ReceivesOfLengthZeroAndOfAFullBuffer) {
    TlsPeer& lsn = NewTlsPeer("listener");
    TlsPeer& srv = NewTlsPeer("server");
    TlsPeer& cli = NewTlsPeer("client");
    TlsListen(lsn, srv, ServerContext(LocalLeaf()));
    ISocket* c = MakeTls(cli, NewContext());
    // One element because C++ has no arrays of length zero; nothing is to be written to it.
    uint8_t empty[1];
    uint8_t buffer[7];
    bool returned = false;
    // Starts at a value that the check can't accept, so a step that never ran is not mistaken for
    // a count of 0.
    size_t recvsWhenReturned = 99;
    sc->Do([&] { c->Connect(Addr("127.0.0.1", lsn.bindPort).c_str(), "localhost"); })
        .Await("connected", [&] { return cli.connected && srv.accepted; })
        .Do([&] {
            Own(srv.accepted, srv);
            c->Recv(empty, 0);
            // Even an empty receive must report its result later, not from inside `Recv`: the
            // count is still 0 here and becomes 1 afterwards.
            recvsWhenReturned = static_cast<size_t>(cli.recvResults);
            returned = true;
        })
        .Await("empty receive", [&] { return cli.recvResults == 1; })
        .Do([&] {
            EXPECT_EQ(cli.lastLength, 0u);
            // With false as the third argument the receive waits for a full buffer. The 3 bytes of
            // "abc" give no result yet; the 4 of "defg" complete the 7, and a single result covers
            // both sends.
            c->Recv(buffer, sizeof(buffer), false);
            srv.accepted->Send("abc", 3);
            srv.accepted->Send("defg", 4);
        })
        .Await("full buffer", [&] { return cli.recvResults == 2; });
    CloseAll({&cli, &lsn});
    sc->Await("server closed", [&] { return srv.shutdown; });
    ASSERT_TRUE(sc->Run());
    EXPECT_TRUE(returned);
    EXPECT_EQ(recvsWhenReturned, 0u);
    EXPECT_EQ(cli.lastLength, 7u);
    EXPECT_EQ(std::string(buffer, buffer + 7), "abcdefg");
}

} // namespace
