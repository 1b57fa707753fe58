// The websocket client against real peers on loopback: the websockets library of Debian's
// Python, hand-written raw peers of ws_peer.py and tinyproxy.
#include <algorithm>
#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/service/tlssocket.h"
#include "tests/client/service/websocket_test_util.h"
#include "tests/support/session_bus.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/tls_test_util.h"

namespace {

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string payload(size_t length) {
    std::string s(length, 'x');
    for (size_t i = 0; i < length; i++) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return s;
}

TEST_F(WebsocketTest, EchoThroughTheLibraryServer) {
    log.logFlags = LOG_WEBSOCKET_CLIENT; // the trace lines and dumps run too
    WsPeer peer({"echo"});
    ASSERT_NE(peer.port, 0);
    WsUser& u = NewUser();
    IWebsocketClient* c = NewClient(u);
    const std::string big = payload(20000);
    sc->Do([&] { c->Connect(peer.Uri("/dir/file?x=1").c_str()); })
        .Await("connect", [&] { return u.connected; })
        .Do([&] {
            c->Send("hello", 5, true);
            c->Send(big.data(), big.size(), false);
        })
        .Await("two echoes", [&] { return u.messages.size() == 2 && u.sendResults == 2; })
        .Do([&] { c->Close(); })
        .Await("close", [&] { return u.closed; });
    ASSERT_TRUE(Run());
    EXPECT_EQ(u.messages[0], "hello");
    EXPECT_TRUE(u.texts[0]);
    EXPECT_EQ(u.messages[1], big);
    EXPECT_FALSE(u.texts[1]);
    EXPECT_EQ(u.reason, 0);
    // the receive that was pending at the close came back
    EXPECT_EQ(u.canceled.size(), 1u);
    EXPECT_EQ(peer.WaitFor("CLOSED"), "CLOSED 1000");
}

TEST_F(WebsocketTest, LongMessagesLeaveInFramesOf16384) {
    WsPeer peer({"raw"});
    ASSERT_NE(peer.port, 0);
    WsUser& u = NewUser();
    IWebsocketClient* c = NewClient(u);
    const std::string long1 = payload(20000), exact = payload(16384), three = payload(40000);
    sc->Do([&] { c->Connect(peer.Uri().c_str()); })
        .Await("connect", [&] { return u.connected; })
        .Do([&] {
            c->Send(long1.data(), long1.size(), true);
            c->Send(exact.data(), exact.size(), false);
            c->Send(three.data(), three.size(), false);
            c->Send("", 0, true);
        })
        .Await("echoes", [&] { return u.messages.size() == 4 && u.sendResults == 4; })
        .Do([&] { c->Close(); })
        .Await("close", [&] { return u.closed; });
    ASSERT_TRUE(Run());
    EXPECT_EQ(peer.WaitFor("FRAMES"), "FRAMES 1/16384/0,0/3616/1");
    EXPECT_EQ(peer.WaitFor("FRAMES"), "FRAMES 2/16384/1");
    EXPECT_EQ(peer.WaitFor("FRAMES"), "FRAMES 2/16384/0,0/16384/0,0/7232/1");
    EXPECT_EQ(peer.WaitFor("FRAMES"), "FRAMES 1/0/1");
    EXPECT_EQ(peer.WaitFor("CLOSE"), "CLOSE 1000");
    EXPECT_EQ(u.messages[0], long1);
    EXPECT_EQ(u.messages[1], exact);
    EXPECT_EQ(u.messages[2], three);
    EXPECT_EQ(u.messages[3], "");
    // the empty echo arrives with a null buffer
    EXPECT_TRUE(u.frames.back().nullBuffer);
    EXPECT_EQ(u.frames.back().length, 0u);
    for (const std::string& line : peer.AllLines()) EXPECT_NE(line, "UNMASKED");
}

TEST_F(WebsocketTest, HostFieldKeepsANonDefaultPort) {
    WsPeer peer({"raw"});
    ASSERT_NE(peer.port, 0);
    WsUser& u = NewUser();
    IWebsocketClient* c = NewClient(u);
    sc->Do([&] { c->Connect(("ws://localhost:" + std::to_string(peer.port) + "/").c_str()); })
        .Await("connect", [&] { return u.connected; })
        .Do([&] { c->Cancel(); })
        .Await("close", [&] { return u.closed; });
    ASSERT_TRUE(Run());
    // through the resolver, and the port stays in the Host field
    EXPECT_EQ(peer.WaitFor("HOST"), "HOST localhost:" + std::to_string(peer.port));
    EXPECT_EQ(u.reason, 0);
}

TEST_F(WebsocketTest, FrameGluedToTheHandshakeAnswerArrives) {
    WsPeer peer({"raw", "--glue"});
    ASSERT_NE(peer.port, 0);
    WsUser& u = NewUser();
    IWebsocketClient* c = NewClient(u);
    sc->Do([&] { c->Connect(peer.Uri().c_str()); })
        .Await("glued message", [&] { return u.messages.size() == 1; })
        .Do([&] { c->Close(); })
        .Await("close", [&] { return u.closed; });
    ASSERT_TRUE(Run());
    EXPECT_EQ(u.events.front(), "connect");
    EXPECT_EQ(u.messages[0], "glued");
    EXPECT_TRUE(u.texts[0]);
}

TEST_F(WebsocketTest, HandshakeAnswers) {
    struct Case {
        std::vector<std::string> options;
        bool connects;
    } cases[] = {
        {{}, true},
        {{"--accept-extra", "xyz"}, true}, // the accept value only has to begin with the expected one
        {{"--connection", "keep-alive, Upgrade"}, true},
        {{"--bad-accept"}, false},
        {{"--status", "200 OK"}, false},
        {{"--connection", "keep-alive"}, false},
    };
    std::vector<std::unique_ptr<WsPeer>> peers;
    for (const Case& c : cases) {
        peers.push_back(std::make_unique<WsPeer>(with({"raw"}, c.options)));
        ASSERT_NE(peers.back()->port, 0);
        WsUser* u = &NewUser();
        IWebsocketClient* client = NewClient(*u);
        std::string uri = peers.back()->Uri();
        std::string what = c.options.empty() ? "plain" : c.options[0];
        bool connects = c.connects;
        sc->Do([client, uri] { client->Connect(uri.c_str()); })
            .Await(what, [u] { return u->connected || u->closed; })
            .Do([u, client] {
                if (!u->closed) client->Cancel();
            })
            .Await(what + " close", [u] { return u->closed; })
            .Do([u, connects, what] {
                EXPECT_EQ(u->connected, connects) << what;
                EXPECT_EQ(u->reason, connects ? 0 : WS_CLOSE_CONNECT_FAILED) << what;
            });
    }
    ASSERT_TRUE(Run());
}

TEST_F(WebsocketTest, MaskedFrameFromTheServerClosesWith1002) {
    WsPeer peer({"raw", "--send-masked"});
    ASSERT_NE(peer.port, 0);
    WsUser& u = NewUser();
    IWebsocketClient* c = NewClient(u);
    sc->Do([&] { c->Connect(peer.Uri().c_str()); }).Await("close", [&] { return u.closed; });
    ASSERT_TRUE(Run());
    EXPECT_TRUE(u.connected);
    EXPECT_TRUE(u.messages.empty());
    EXPECT_EQ(u.reason, WS_CLOSE_PROTOCOL_ERROR);
    EXPECT_EQ(peer.WaitFor("CLOSE"), "CLOSE 1002");
}

TEST_F(WebsocketTest, PayloadOf65536ClosesWith1009) {
    WsPeer peer({"raw", "--send-long"});
    ASSERT_NE(peer.port, 0);
    WsUser& u = NewUser();
    IWebsocketClient* c = NewClient(u);
    sc->Do([&] { c->Connect(peer.Uri().c_str()); }).Await("close", [&] { return u.closed; });
    ASSERT_TRUE(Run());
    EXPECT_EQ(u.reason, WS_CLOSE_PROTOCOL_ERROR);
    EXPECT_EQ(peer.WaitFor("CLOSE"), "CLOSE 1009");
    EXPECT_TRUE(u.messages.empty());
}

TEST_F(WebsocketTest, ServerKeepaliveOfOneSecondKeepsUsFiveSeconds) {
    // The library's keepalive drops a client whose pong does not echo the ping's data.
    WsPeer peer({"echo", "--ping-interval", "1"});
    ASSERT_NE(peer.port, 0);
    WsUser& u = NewUser();
    IWebsocketClient* c = NewClient(u);
    Pause pause(iomux.get(), sc.get());
    sc->Do([&] { c->Connect(peer.Uri().c_str()); })
        .Await("connect", [&] { return u.connected; })
        .Do([&] { pause.Start(5000); })
        .Await("5 s", [&] { return pause.over || u.closed; })
        .Do([&] {
            if (!u.closed) c->Send("still", 5, true);
        })
        .Await("echo", [&] { return !u.messages.empty() || u.closed; })
        .Do([&] {
            if (!u.closed) c->Close();
        })
        .Await("close", [&] { return u.closed; });
    ASSERT_TRUE(Run(30000));
    ASSERT_EQ(u.messages.size(), 1u);
    EXPECT_EQ(u.messages[0], "still");
    EXPECT_EQ(u.reason, 0);
}

TEST_F(WebsocketTest, PeerThatNeverPongsEndsWithReason6) {
    WsPeer peer({"raw", "--no-pong"});
    ASSERT_NE(peer.port, 0);
    WsUser& u = NewUser();
    IWebsocketClient* c = NewClient(u, 1);
    sc->Do([&] { c->Connect(peer.Uri().c_str()); }).Await("close", [&] { return u.closed; });
    ASSERT_TRUE(Run());
    EXPECT_TRUE(u.connected);
    EXPECT_EQ(u.reason, WS_CLOSE_PING_TIMEOUT);
    EXPECT_EQ(peer.WaitFor("PING"), "PING 0");
}

TEST_F(WebsocketTest, OwnPingsAreAnsweredQuietly) {
    WsPeer peer({"raw"});
    ASSERT_NE(peer.port, 0);
    WsUser& u = NewUser();
    IWebsocketClient* c = NewClient(u, 1);
    Pause pause(iomux.get(), sc.get());
    sc->Do([&] { c->Connect(peer.Uri().c_str()); })
        .Await("connect", [&] { return u.connected; })
        .Do([&] {
            pause.Start(2500);
            c->Ping();
        })
        .Await("pause", [&] { return pause.over || u.closed; })
        .Do([&] { c->Close(); })
        .Await("close", [&] { return u.closed; });
    ASSERT_TRUE(Run());
    EXPECT_EQ(u.reason, 0);
    // the user's ping is reported; the interval's pings are not
    EXPECT_EQ(u.pongs, 1);
    peer.Stop();
    auto lines = peer.AllLines();
    // the user's ping and at least one of the interval
    EXPECT_GE(std::count(lines.begin(), lines.end(), "PING 0"), 2);
}

TEST_F(WebsocketTest, UnusableUrisAreRefusedAfterConnectReturns) {
    const std::string longPath = "ws://127.0.0.1:1/" + std::string(1000, 'p');
    const char* uris[] = {"wssx://h/",     "http://h/",     "ws:h",       "ws://",
                          "w://h/",        "ws://h:99999/", "ws://h/a b", "wss://h/" /* no TLS provider */,
                          longPath.c_str()};
    for (const char* uri : uris) {
        WsUser* u = &NewUser();
        IWebsocketClient* c = NewClient(*u);
        auto returned = std::make_shared<bool>(false);
        sc->Do([u, c, uri, returned] {
              c->Connect(uri);
              *returned = !u->closed;
          })
            .Await(uri, [u] { return u->closed; })
            .Do([u, uri, returned] {
                EXPECT_TRUE(*returned) << uri;
                EXPECT_EQ(u->reason, WS_CLOSE_BAD_URI) << uri;
            });
    }
    ASSERT_TRUE(Run());
}

TEST_F(WebsocketTest, CloseWhileIdleReportsAfterReturning) {
    WsUser& u = NewUser();
    IWebsocketClient* c = NewClient(u);
    bool returned = false;
    sc->Do([&] {
          c->Close();
          returned = !u.closed;
      }).Await("close", [&] { return u.closed; });
    ASSERT_TRUE(Run());
    EXPECT_TRUE(returned);
    EXPECT_EQ(u.reason, 0);
}

TEST_F(WebsocketTest, RefusedConnectionEndsWithReason1) {
    // a port nobody listens on: bind one, note it, close it
    WsPeer peer({"echo"});
    ASSERT_NE(peer.port, 0);
    uint16_t dead = peer.port;
    peer.Stop();
    // by address, and by a name (its address is reported unsuitable and the name resolved again)
    WsUser& u = NewUser();
    IWebsocketClient* c = NewClient(u);
    WsUser& named = NewUser();
    IWebsocketClient* n = NewClient(named);
    sc->Do([&] {
          c->Connect(("ws://127.0.0.1:" + std::to_string(dead) + "/").c_str());
          n->Connect(("ws://localhost:" + std::to_string(dead) + "/").c_str());
      }).Await("close", [&] { return u.closed && named.closed; });
    ASSERT_TRUE(Run());
    EXPECT_FALSE(u.connected);
    EXPECT_EQ(u.reason, WS_CLOSE_CONNECT_FAILED);
    EXPECT_FALSE(named.connected);
    EXPECT_EQ(named.reason, WS_CLOSE_CONNECT_FAILED);
}

TEST_F(WebsocketTest, RedirectReconnectsWithoutACallback) {
    WsPeer echo({"echo"});
    ASSERT_NE(echo.port, 0);
    WsPeer redirect({"redirect", echo.Uri("/target")});
    ASSERT_NE(redirect.port, 0);
    WsUser& u = NewUser();
    IWebsocketClient* c = NewClient(u);
    sc->Do([&] { c->Connect(redirect.Uri().c_str()); })
        .Await("connect", [&] { return u.connected; })
        .Do([&] { c->Send("via", 3, true); })
        .Await("echo", [&] { return !u.messages.empty(); })
        .Do([&] { c->Close(); })
        .Await("close", [&] { return u.closed; });
    ASSERT_TRUE(Run());
    EXPECT_EQ(u.events.front(), "connect");
    EXPECT_EQ(u.messages[0], "via");
    EXPECT_EQ(redirect.WaitFor("REQUEST"), "REQUEST");
}

TEST_F(WebsocketTest, RedirectLoopStopsAfterTen) {
    WsPeer loop({"redirect", "ws://127.0.0.1:{port}/again"});
    ASSERT_NE(loop.port, 0);
    WsUser& u = NewUser();
    IWebsocketClient* c = NewClient(u);
    sc->Do([&] { c->Connect(loop.Uri().c_str()); }).Await("close", [&] { return u.closed; });
    ASSERT_TRUE(Run());
    EXPECT_FALSE(u.connected);
    EXPECT_EQ(u.reason, WS_CLOSE_CONNECT_FAILED);
    loop.Stop();
    auto lines = loop.AllLines();
    // the first request and ten redirections
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "REQUEST"), 11);
}

bool wait_for_listener(uint16_t port, int timeoutMs = 10000) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        close(s);
        if (ok) return true;
        usleep(20000);
    }
    return false;
}

// tinyproxy, with Basic authentication unless told otherwise (it then answers 407 and closes the
// connection).
class Tinyproxy : public PeerProcess {
public:
    explicit Tinyproxy(const std::string& folder, bool basic = true)
        : port(FreePort()), logFile(folder + "/tinyproxy.log") {
        std::string config = folder + "/tinyproxy.conf";
        std::ofstream(config) << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" << logFile
                              << "\"\nLogLevel Connect\nMaxClients 10\nAllow 127.0.0.1\n"
                              << (basic ? "BasicAuth user secret\n" : "");
        if (!Start({"/usr/bin/tinyproxy", "-d", "-c", config}) || !wait_for_listener(port)) port = 0;
    }
    // CONNECT requests the proxy has seen.
    int Connects() const {
        std::ifstream in(logFile);
        std::string line;
        int n = 0;
        while (std::getline(in, line))
            if (line.find("): CONNECT ") != std::string::npos) n++;
        return n;
    }
    uint16_t port;
    std::string logFile;
};

// The PAC script that proxy.conf names (auto_proxy), served by the test: the websocket to the host
// name it picks goes through tinyproxy, the one to the address directly.
TEST_F(WebsocketTest, APacScriptOfTheSettingsChoosesTheProxyPerHost) {
    if (::access("/usr/libexec/glib-pacrunner", X_OK) != 0) GTEST_SKIP() << "glib-networking-services is missing";
    Tinyproxy proxy(dataDir, false);
    ASSERT_NE(proxy.port, 0) << "tinyproxy did not start";
    WsPeer echo({"echo"});
    ASSERT_NE(echo.port, 0);
    std::ofstream(dataDir + "/proxy.pac")
        << "function FindProxyForURL(url, host) {\n"
        << "  if (host == \"localhost\") return \"PROXY 127.0.0.1:" << proxy.port << "\";\n  return \"DIRECT\";\n}\n";
    uint16_t pacPort = FreePort();
    PeerProcess pacServer;
    ASSERT_TRUE(pacServer.Start({"/usr/bin/python3", "-m", "http.server", std::to_string(pacPort), "--bind",
                                 "127.0.0.1", "--directory", dataDir}) &&
                wait_for_listener(pacPort));
    kolt_test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.Ready());
    std::ofstream(dataDir + "/proxy.conf") << "auto_proxy=http://127.0.0.1:" << pacPort << "/proxy.pac\n";
    const std::string port = std::to_string(echo.port);
    WsUser& u = NewUser();
    ExchangeOne(NewClient(u), u, "ws://localhost:" + port + "/", "through the proxy");
    WsUser& v = NewUser();
    ExchangeOne(NewClient(v), v, "ws://127.0.0.1:" + port + "/", "direct");
    // closed while its lookup runs: the close comes once the script has answered, and nothing follows
    WsUser& w = NewUser();
    IWebsocketClient* early = NewClient(w);
    sc->Do([early, port] {
          early->Connect(("ws://localhost:" + port + "/").c_str());
          early->Close();
      }).Await("early close", [&w] { return w.closed; });
    ASSERT_TRUE(Run());
    EXPECT_FALSE(w.connected);
    ASSERT_EQ(u.messages.size(), 1u);
    EXPECT_EQ(u.messages[0], "through the proxy");
    ASSERT_EQ(v.messages.size(), 1u);
    EXPECT_EQ(v.messages[0], "direct");
    EXPECT_EQ(proxy.Connects(), 1);
    std::ifstream in(proxy.logFile);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("CONNECT localhost:" + port), std::string::npos) << text;
}

TEST_F(WebsocketTest, ProxyAnswering407GetsOneMoreConnectWithBasic) {
    Tinyproxy proxy(dataDir);
    ASSERT_NE(proxy.port, 0) << "tinyproxy did not start";
    WsPeer echo({"echo"});
    ASSERT_NE(echo.port, 0);
    WriteProxySettings("http://user:secret@127.0.0.1:" + std::to_string(proxy.port));
    WsUser& u = NewUser();
    IWebsocketClient* c = NewClient(u);
    ExchangeOne(c, u, echo.Uri(), "tunnel");
    ASSERT_TRUE(Run());
    ASSERT_EQ(u.messages.size(), 1u);
    EXPECT_EQ(u.messages[0], "tunnel");
    EXPECT_EQ(u.reason, 0);
    EXPECT_EQ(proxy.Connects(), 2);
}

TEST_F(WebsocketTest, ProxyKeepingTheConnectionAfter407) {
    // the 407 body is skipped and the credentials follow on the same connection
    WsPeer proxy({"proxy", "user:secret"});
    ASSERT_NE(proxy.port, 0);
    WsPeer echo({"echo"});
    ASSERT_NE(echo.port, 0);
    WriteProxySettings("http://user:secret@127.0.0.1:" + std::to_string(proxy.port));
    WsUser& u = NewUser();
    IWebsocketClient* c = NewClient(u);
    ExchangeOne(c, u, echo.Uri(), "kept");
    ASSERT_TRUE(Run());
    ASSERT_EQ(u.messages.size(), 1u);
    EXPECT_EQ(u.messages[0], "kept");
    EXPECT_EQ(u.reason, 0);
    proxy.Stop();
    EXPECT_EQ(proxy.AllLines(),
              (std::vector<std::string>{"PORT " + std::to_string(proxy.port), "CONNECT auth:0", "CONNECT auth:1"}));
}

// Once every proxy of the settings has failed, the connection goes to the server directly: after
// a proxy that refuses the credentials (two CONNECTs, both refused) and after one that refuses the
// connection.
TEST_F(WebsocketTest, WhenEveryProxyFailsTheConnectionGoesDirect) {
    Tinyproxy proxy(dataDir);
    ASSERT_NE(proxy.port, 0) << "tinyproxy did not start";
    WsPeer echo({"echo"});
    ASSERT_NE(echo.port, 0);
    log.logFlags = LOG_WEBSOCKET_CLIENT;
    kolt_test::RefusingPort refusing;
    const std::string proxies[] = {"http://user:wrong@127.0.0.1:" + std::to_string(proxy.port),
                                   "http://127.0.0.1:" + std::to_string(refusing.port())};
    std::vector<WsUser*> users;
    for (const std::string& p : proxies) {
        WsUser& u = NewUser();
        users.push_back(&u);
        IWebsocketClient* c = NewClient(u);
        sc->Do([this, p] { WriteProxySettings(p); });
        ExchangeOne(c, u, echo.Uri(), "direct");
    }
    StderrCapture capture;
    ASSERT_TRUE(Run());
    std::string trace = capture.Stop();
    for (size_t i = 0; i < users.size(); i++) {
        SCOPED_TRACE(proxies[i]);
        ASSERT_EQ(users[i]->messages.size(), 1u);
        EXPECT_EQ(users[i]->messages[0], "direct");
        EXPECT_EQ(users[i]->reason, 0);
    }
    EXPECT_EQ(proxy.Connects(), 2);
    size_t direct = 0;
    for (size_t at = 0; (at = trace.find("every proxy failed, connecting directly", at)) != std::string::npos; at++)
        direct++;
    EXPECT_EQ(direct, 2u) << trace;
}

// wss: the TLS provider over the TCP one, with the test CA as the trust store.
class WssTest : public WebsocketTest {
protected:
    void SetUp() override {
        pki = &TestPki::Get(); // the trust file is set before the first TLS provider exists
        WebsocketTest::SetUp();
        tls.reset(CreateTLSSocketProvider(tcp.get()));
        leaf = pki->Issue("wss-peer", "DNS:localhost,IP:127.0.0.1");
    }
    void TearDown() override {
        WebsocketTest::TearDown();
        tls.reset();
    }
    std::vector<std::string> Tls(const TestPki::Leaf& l) { return {"--tls", l.certFile, l.keyFile}; }

    TestPki* pki = nullptr;
    TestPki::Leaf leaf;
    std::unique_ptr<TLSSocketProvider> tls;
};

TEST_F(WssTest, LongMessageLeavesInTwoFramesAndReturnsIntact) {
    WsPeer peer(with({"raw"}, Tls(leaf)));
    ASSERT_NE(peer.port, 0);
    WsUser& u = NewUser();
    IWebsocketClient* c = NewClient(u, 0, tls.get());
    const std::string long1 = payload(20000);
    ExchangeOne(c, u, "wss://localhost:" + std::to_string(peer.port) + "/secure?q=1", long1);
    ASSERT_TRUE(Run());
    EXPECT_EQ(peer.WaitFor("HOST"), "HOST localhost:" + std::to_string(peer.port));
    EXPECT_EQ(peer.WaitFor("FRAMES"), "FRAMES 1/16384/0,0/3616/1");
    ASSERT_EQ(u.messages.size(), 1u);
    EXPECT_EQ(u.messages[0], long1);
    EXPECT_EQ(u.reason, 0);
}

TEST_F(WssTest, GluedFrameAndKeepaliveOverTls) {
    WsPeer glued(with({"raw", "--glue"}, Tls(leaf)));
    ASSERT_NE(glued.port, 0);
    WsPeer keepalive(with({"echo", "--ping-interval", "1"}, Tls(leaf)));
    ASSERT_NE(keepalive.port, 0);
    WsUser& u = NewUser();
    IWebsocketClient* c = NewClient(u, 0, tls.get());
    WsUser& k = NewUser();
    IWebsocketClient* kc = NewClient(k, 0, tls.get());
    Pause pause(iomux.get(), sc.get());
    sc->Do([&] {
          c->Connect(glued.Uri("/", "wss").c_str());
          kc->Connect(keepalive.Uri("/", "wss").c_str());
      })
        .Await("glued message", [&] { return !u.messages.empty() || u.closed; })
        .Await("keepalive connect", [&] { return k.connected || k.closed; })
        .Do([&] { pause.Start(3000); })
        .Await("3 s", [&] { return pause.over || k.closed; })
        .Do([&] {
            if (!u.closed) c->Close();
            if (!k.closed) kc->Close();
        })
        .Await("both closed", [&] { return u.closed && k.closed; });
    ASSERT_TRUE(Run(30000));
    ASSERT_EQ(u.messages.size(), 1u);
    EXPECT_EQ(u.messages[0], "glued");
    EXPECT_EQ(u.reason, 0);
    EXPECT_EQ(k.reason, 0);
}

TEST_F(WssTest, UntrustedServerCertificateEndsWithReason1) {
    TestPki::Leaf selfSigned = pki->Issue("nobody", "DNS:localhost,IP:127.0.0.1", true);
    WsPeer peer(with({"echo"}, Tls(selfSigned)));
    ASSERT_NE(peer.port, 0);
    WsUser& u = NewUser();
    IWebsocketClient* c = NewClient(u, 0, tls.get());
    sc->Do([&] { c->Connect(peer.Uri("/", "wss").c_str()); }).Await("close", [&] { return u.closed; });
    ASSERT_TRUE(Run());
    EXPECT_FALSE(u.connected);
    EXPECT_EQ(u.reason, WS_CLOSE_CONNECT_FAILED);
}

TEST_F(WssTest, TunnelThroughTheProxyThenTls) {
    Tinyproxy proxy(dataDir);
    ASSERT_NE(proxy.port, 0) << "tinyproxy did not start";
    WsPeer echo(with({"echo"}, Tls(leaf)));
    ASSERT_NE(echo.port, 0);
    WriteProxySettings("http://user:secret@127.0.0.1:" + std::to_string(proxy.port));
    WsUser& u = NewUser();
    IWebsocketClient* c = NewClient(u, 0, tls.get());
    ExchangeOne(c, u, echo.Uri("/", "wss"), "secret tunnel");
    ASSERT_TRUE(Run());
    ASSERT_EQ(u.messages.size(), 1u);
    EXPECT_EQ(u.messages[0], "secret tunnel");
    EXPECT_EQ(u.reason, 0);
    EXPECT_EQ(proxy.Connects(), 2);
}

} // namespace
