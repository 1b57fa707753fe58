// The HTTP client against nginx (bodies, keep-alive, result codes, redirects, Basic), lighttpd
// (Digest) and a scripted Python peer (exact wire of uploads, odd answers, NTLM).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/service/http_client_test_util.h"
#include "tests/support/session_bus.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/wait_limit.h"
#include <openssl/evp.h>

namespace {

std::string bytes_of(size_t n) {
    std::vector<uint8_t> p = pattern(n, 7);
    return std::string(p.begin(), p.end());
}

// nginx serving the files 0, 1 and 1M, sized under / and chunked under /chunked/ (the sub
// filter drops the length and matches nothing, so the bytes stay as they are).
const char* const FILES_SERVER = R"(
  server {
    listen 127.0.0.1:PORT0;
    root DIR/www;
    location /chunked/ { alias DIR/www/; sub_filter 'NEVER-IN-THE-FILES' 'x'; sub_filter_types *; }
  }
)";

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t at; (at = s.find(sep, start)) != std::string::npos; start = at + 1)
        out.push_back(s.substr(start, at - start));
    out.push_back(s.substr(start));
    return out;
}

} // namespace

TEST_F(HttpClientTest, BodiesSizedAndChunkedArriveByteExactOnOneConnection) {
    Nginx nginx(FILES_SERVER);
    ASSERT_TRUE(nginx.started) << nginx.process.output;
    const std::pair<std::string, size_t> files[] = {{"0", 0}, {"1", 1}, {"1M", 1 << 20}};
    for (auto& [name, size] : files) WriteFile(nginx.dir.File("www/" + name), bytes_of(size));

    struct Seen {
        std::string path;
        bool chunked;
        uint64_t length;
        std::string body;
    };
    std::vector<Seen> seen[2];
    HttpUser* users[2];
    for (int mode = 0; mode < 2; mode++) {
        // full receives into small buffers, then partial ones into large buffers
        HttpUser& u = NewUser(mode ? 65536 : 1000);
        users[mode] = &u;
        u.partial = mode == 1;
        IHTTPClient* c = NewClient(u);
        ConnectTo(c, u, nginx.Url("/"));
        for (const char* prefix : {"/", "/chunked/"}) {
            for (auto& [name, size] : files) {
                std::string path = prefix + name;
                Get(c, u, path);
                sc->Do([=, &u, &seen] {
                    bool chunked = false;
                    uint64_t length = c->GetContentLength(&chunked);
                    seen[mode].push_back({path, chunked, length, u.body});
                });
            }
        }
        Close(c, u);
    }
    ASSERT_TRUE(Run());
    for (int mode = 0; mode < 2; mode++) {
        SCOPED_TRACE(mode ? "partial receives" : "full receives");
        EXPECT_EQ(users[mode]->reason, HTTP_SHUTDOWN_NORMAL);
        ASSERT_EQ(seen[mode].size(), 6u);
        for (size_t i = 0; i < 6; i++) {
            const Seen& s = seen[mode][i];
            SCOPED_TRACE(s.path);
            size_t size = files[i % 3].second;
            EXPECT_TRUE(s.body == bytes_of(size)) << s.body.size();
            if (i >= 3 && size > 0) {
                EXPECT_TRUE(s.chunked);
                EXPECT_EQ(s.length, 0u);
            } else if (i < 3) {
                EXPECT_FALSE(s.chunked);
                EXPECT_EQ(s.length, size);
            }
        }
    }
    // every request of one client went over its one connection
    std::vector<std::string> lines = nginx.AccessLog(12);
    ASSERT_EQ(lines.size(), 12u);
    for (size_t i = 0; i < lines.size(); i++) {
        std::vector<std::string> f = split(lines[i], '|');
        ASSERT_EQ(f.size(), 7u);
        EXPECT_EQ(f[5], std::to_string(i % 6 + 1)) << lines[i];
        EXPECT_EQ(f[4], split(lines[i / 6 * 6], '|')[4]) << lines[i];
        // the Host field carries the port that is not the default one
        EXPECT_EQ(f[6], "127.0.0.1:" + std::to_string(nginx.ports[0]));
    }
}

TEST_F(HttpClientTest, NotFoundEndsTheConnectionUnlessHandedToTheUser) {
    Nginx nginx(FILES_SERVER);
    ASSERT_TRUE(nginx.started);
    HttpUser& plain = NewUser();
    IHTTPClient* a = NewClient(plain);
    // a name: the client makes its own resolver
    ConnectTo(a, plain, "http://localhost:" + std::to_string(nginx.ports[0]) + "/");
    Get(a, plain, "/missing");
    HttpUser& handling = NewUser();
    IHTTPClient* b = NewClient(handling);
    ConnectTo(b, handling, nginx.Url("/"));
    sc->Do([b] { b->AddHandledResults(HTTP_HANDLE_404); });
    Get(b, handling, "/missing");
    Close(b, handling);
    ASSERT_TRUE(Run());

    EXPECT_TRUE(plain.shutdown);
    EXPECT_EQ(plain.reason, HTTP_NOT_FOUND);
    EXPECT_EQ(plain.responses, 0);
    EXPECT_EQ(a->GetHTTPResult(), HTTP_RESULT_NOT_FOUND);

    EXPECT_EQ(handling.reason, HTTP_SHUTDOWN_NORMAL);
    EXPECT_EQ(handling.result, HTTP_RESULT_NOT_FOUND);
    EXPECT_EQ(handling.code, 404u);
    EXPECT_NE(handling.body.find("404 Not Found"), std::string::npos);
    EXPECT_STREQ(b->GetResponseCodeDescription(), "404 Not Found");
    EXPECT_EQ(b->GetHeaderFieldCount("Server"), 1u);
    EXPECT_NE(b->GetHeaderFieldValue("Server", 0), nullptr);
    EXPECT_EQ(b->GetHeaderFieldValue("Server", 1), nullptr);
    EXPECT_EQ(b->GetHeaderFieldValue("X-None", 0), nullptr);
}

TEST_F(HttpClientTest, HeadAndNotModifiedCompleteAtOnce) {
    Nginx nginx(FILES_SERVER);
    ASSERT_TRUE(nginx.started);
    WriteFile(nginx.dir.File("www/1M"), bytes_of(1 << 20));
    HttpUser& u = NewUser();
    IHTTPClient* c = NewClient(u);
    // a body wrongly expected would wait for this time-out
    sc->Do([c] { c->SetTimeout(60000); });
    ConnectTo(c, u, nginx.Url("/"));
    Get(c, u, "/1M", HTTP_CLIENT_HEAD);
    auto etag = std::make_shared<std::string>();
    sc->Do([&, c, etag] {
        bool chunked;
        EXPECT_EQ(c->GetContentLength(&chunked), 0u);
        EXPECT_EQ(u.code, 200u);
        EXPECT_TRUE(u.body.empty());
        *etag = c->GetHeaderFieldValue("ETag", 0);
    });
    sc->Do([&, c, etag] {
        u.Reset();
        c->AddHandledResults(HTTP_HANDLE_400);
        c->SetCustomHeaderField("If-None-Match", etag->c_str());
        c->SetRequestType(HTTP_CLIENT_GET, "/1M");
        c->Send(nullptr, 0, false);
    });
    sc->Await("304", [&u] { return u.completes > 0 || u.shutdown; });
    Get(c, u, "/1M", HTTP_CLIENT_HEAD);
    Close(c, u);
    ASSERT_TRUE(Run(10000));
    EXPECT_EQ(u.reason, HTTP_SHUTDOWN_NORMAL);
    EXPECT_EQ(u.code, 200u);
    std::vector<std::string> lines = nginx.AccessLog(3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(split(lines[1], '|')[1], "304");
    // the custom field applied to its request only: the third one is a plain 200
    EXPECT_EQ(split(lines[2], '|')[1], "200");
}

TEST_F(HttpClientTest, ChunkedUploadHasTheExactWire) {
    WriteFile(dataDir.File("answers"), "HTTP/1.1 200 OK\\nContent-Length: 2\\n\\nok");
    ScriptPeer peer({"canned", dataDir.File("answers")});
    ASSERT_NE(peer.port, 0);
    HttpUser& u = NewUser();
    IHTTPClient* c = NewClient(u);
    ConnectTo(c, u, peer.Url("/"));
    sc->Do([c] {
        c->SetRequestType(HTTP_CLIENT_POST, "http://ignored.example/up/load?x=1", HTTP_CLIENT_CHUNKED, "text/plain");
        c->Send("abc", 3, false);
    });
    sc->Await("first send result", [&u] { return u.sendResults == 1; });
    sc->Do([c] { c->Send("12345", 5, true); });
    sc->Await("complete", [&u] { return u.completes > 0 || u.shutdown; });
    Close(c, u);
    ASSERT_TRUE(Run());
    EXPECT_EQ(u.body, "ok");
    EXPECT_EQ(u.sendResults, 2);
    std::vector<std::string> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    std::string host = "127.0.0.1:" + std::to_string(peer.port);
    EXPECT_EQ(requests[0], "POST /up/load?x=1 HTTP/1.1\r\nHost: " + host +
                               "\r\nAccept: */*\r\nConnection: Keep-Alive\r\nContent-Type: text/plain\r\n"
                               "Method: POST\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "3\r\nabc\r\n5\r\n12345\r\n0\r\n\r\n");
}

// Request data that the request cannot take (its body has ended, or it is more than the length
// given) ends the connection with HTTP_FAILURE, which the user hears; the program goes on. An empty
// Send after the end loses nothing and changes nothing. Before: the client aborted the program.
TEST_F(HttpClientTest, SendTheRequestCannotTakeFailsTheConnection) {
    WriteFile(dataDir.File("answers"), "HTTP/1.1 200 OK\\nContent-Length: 2\\n\\nok");
    ScriptPeer peer({"canned", dataDir.File("answers")});
    ASSERT_NE(peer.port, 0);
    struct Send {
        std::string data;
        bool last;
    };
    struct Case {
        const char* name;
        uint64_t length;
        std::vector<Send> sends;
        bool fails;
    };
    const Case cases[] = {
        {"after a sized body ended", 3, {{"abc", false}, {"x", false}}, true},
        {"more than the length", 3, {{"abcd", true}}, true},
        {"more than the rest of the length", 5, {{"abc", false}, {"xyz", true}}, true},
        {"after a chunked body ended", HTTP_CLIENT_CHUNKED, {{"abc", true}, {"x", false}}, true},
        {"an empty last after a sized body ended", 3, {{"abc", false}, {"", true}}, false},
    };
    for (const Case& k : cases) {
        HttpUser& u = NewUser();
        IHTTPClient* c = NewClient(u);
        ConnectTo(c, u, peer.Url("/"));
        sc->Do([c, &k] {
            c->SetRequestType(HTTP_CLIENT_PUT, "/up", k.length, "text/plain");
            for (const Send& s : k.sends) c->Send(s.data.data(), s.data.size(), s.last);
        });
        sc->Await(k.name, [&u] { return u.shutdown || u.completes > 0; });
        sc->Do([&u, &k] {
            if (k.fails) {
                EXPECT_TRUE(u.shutdown) << k.name;
                EXPECT_EQ(u.reason, HTTP_FAILURE) << k.name;
                EXPECT_EQ(u.responses, 0) << k.name;
            } else {
                EXPECT_EQ(u.body, "ok") << k.name;
            }
        });
        if (!k.fails) Close(c, u);
    }
    ASSERT_TRUE(Run());
}

// Answers that test the framing rules: each row is one canned answer and what the client makes
// of it.
TEST_F(HttpClientTest, OddAnswersAreFramedAsTheRulesSay) {
    struct Case {
        const char* name;
        const char* answer;
        uint32_t handled;
        bool shutdown;
        uint32_t reason;
        const char* body;
        uint32_t code;
    };
    kolt_test::RefusingPort refusing;
    const std::string away = "HTTP/1.1 302 Found\\nLocation: http://127.0.0.1:" + std::to_string(refusing.port()) +
                             "/y\\nContent-Length: 4\\n\\nmove";
    const Case cases[] = {
        {"redirect to a server that refuses", away.c_str(), 0, true, HTTP_CONNECT_FAILED, "", 0},
        {"closed before the answer", "<close>", 0, true, HTTP_SOCKET_LOST, "", 0},
        {"no length, keep-alive: empty body", "HTTP/1.1 200 OK\\nX: y\\n\\n", 0, false, 0, "", 200},
        {"interim answer skipped", "HTTP/1.1 100 Continue\\n\\nHTTP/1.1 200 OK\\nContent-Length: 3\\n\\nabc", 0, false,
         0, "abc", 200},
        {"304 with a length has no body", "HTTP/1.1 304 Not Modified\\nContent-Length: 5\\n\\n", HTTP_HANDLE_404, false,
         0, "", 304},
        {"204 has no body", "HTTP/1.1 204 No Content\\nContent-Length: 5\\n\\n", 0, false, 0, "", 204},
        {"4294967295 is a length, not chunked", "HTTP/1.1 200 OK\\nContent-Length: 4294967295\\n\\nabc<close>", 0, true,
         HTTP_SOCKET_LOST, "", 200},
        {"HTTP/1.0 body up to the close", "HTTP/1.0 200 OK\\n\\nuntil the end<close>", 0, true, HTTP_SHUTDOWN_NORMAL,
         "until the end", 200},
        {"trailer after the last chunk", "HTTP/1.1 200 OK\\nTransfer-Encoding: chunked\\n\\n2\\nab\\n0\\nX: y\\n\\n", 0,
         true, HTTP_BYTE_STREAM_BROKEN, "", 200},
        {"chunk size line without digits", "HTTP/1.1 200 OK\\nTransfer-Encoding: chunked\\n\\nzz\\nab\\n0\\n\\n", 0,
         true, HTTP_BYTE_STREAM_BROKEN, "", 200},
        {"chunk extension ignored",
         "HTTP/1.1 200 OK\\nTransfer-Encoding: chunked\\n\\n3;name=v\\nabc\\n1\\nd\\n0\\n\\n", 0, false, 0, "abcd",
         200},
        {"303 unhandled", "HTTP/1.1 303 See Other\\nLocation: /x\\nContent-Length: 0\\n\\n", 0, true,
         HTTP_UNHANDLED_HTTP_RESULT, "", 0},
        {"303 handed over with any flag", "HTTP/1.1 303 See Other\\nLocation: /x\\nContent-Length: 0\\n\\n",
         HTTP_HANDLE_500, false, 0, "", 303},
        {"malformed status line", "HTTP/1.1 abc\\n\\n", 0, true, HTTP_BYTE_STREAM_BROKEN, "", 0},
        {"302 without Location", "HTTP/1.1 302 Found\\nContent-Length: 0\\n\\n", 0, true, HTTP_FAILURE, "", 0},
        {"401 without credentials",
         "HTTP/1.1 401 Unauthorized\\nWWW-Authenticate: Basic realm=\"r\"\\n"
         "Content-Length: 3\\n\\nno!",
         0, true, HTTP_AUTHENTICATION_FAILED, "", 0},
    };
    std::vector<std::unique_ptr<ScriptPeer>> peers;
    std::vector<HttpUser*> users;
    for (const Case& k : cases) {
        std::string file = dataDir.File("answers" + std::to_string(peers.size()));
        WriteFile(file, k.answer);
        peers.push_back(std::make_unique<ScriptPeer>(std::vector<std::string>{"canned", file}));
        ASSERT_NE(peers.back()->port, 0);
        HttpUser& u = NewUser();
        users.push_back(&u);
        IHTTPClient* c = NewClient(u);
        sc->Do([c] { c->SetTimeout(5000); });
        ConnectTo(c, u, peers.back()->Url("/"));
        sc->Do([c, &k] { c->AddHandledResults(k.handled); });
        Get(c, u, "/x");
        if (k.shutdown)
            sc->Await("shutdown", [&u] { return u.shutdown; });
        else
            Close(c, u);
    }
    ASSERT_TRUE(Run());
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case& k = cases[i];
        const HttpUser& u = *users[i];
        SCOPED_TRACE(k.name);
        EXPECT_EQ(u.reason, k.shutdown ? k.reason : HTTP_SHUTDOWN_NORMAL) << http_shutdown_reason_text(u.reason);
        EXPECT_EQ(u.body, k.body);
        EXPECT_EQ(u.code, k.code);
        if (std::strstr(k.answer, "4294967295")) {
            EXPECT_EQ(u.contentLength, 4294967295u);
            EXPECT_FALSE(u.chunked);
        }
        // the 401 was not answered with a second request
        if (k.reason == HTTP_AUTHENTICATION_FAILED) {
            EXPECT_EQ(peers[i]->Requests().size(), 1u);
        }
    }
}

TEST_F(HttpClientTest, AddressesThatCannotWorkFailCleanly) {
    struct Case {
        const char* address;
        uint32_t reason;
    };
    kolt_test::RefusingPort refusing;
    uint16_t closed = refusing.port();
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed) + "/";
    const Case cases[] = {
        {"http://127.0.0.1:70000/", HTTP_ADDRESS_INVALID},
        {"http://[0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:1]/", HTTP_ADDRESS_INVALID},
        {"http:", HTTP_ADDRESS_INVALID},
        // the TCP sockets report a refused connection as a failed one
        {refused.c_str(), HTTP_CONNECT_FAILED},
        // TLS without a TLS provider
        {"https://127.0.0.1:1/", HTTP_SOCKET_ERROR},
    };
    std::vector<HttpUser*> users;
    for (const Case& k : cases) {
        HttpUser& u = NewUser();
        users.push_back(&u);
        IHTTPClient* c = NewClient(u);
        sc->Do([c, &k] { c->Connect(k.address); });
        sc->Await("shutdown", [&u] { return u.shutdown; });
    }
    ASSERT_TRUE(Run());
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].address);
        EXPECT_EQ(users[i]->reason, cases[i].reason) << http_shutdown_reason_text(users[i]->reason);
        EXPECT_EQ(users[i]->events, std::vector<std::string>{"shutdown"});
    }
}

TEST_F(HttpClientTest, SecretsStayOutOfTheTrace) {
    WriteFile(dataDir.File("answers"), "HTTP/1.1 401 Unauthorized\\nWWW-Authenticate: Basic realm=\"r\"\\n"
                                       "Content-Length: 0\\n\\n\n----\nHTTP/1.1 200 OK\\nContent-Length: 0\\n\\n");
    ScriptPeer peer({"canned", dataDir.File("answers")});
    ASSERT_NE(peer.port, 0);
    HttpUser& u = NewUser();
    IHTTPClient* c = NewClient(u);
    StderrCapture capture;
    std::string url = "http://inurluser:inurlsecret@127.0.0.1:" + std::to_string(peer.port) + "/";
    ConnectTo(c, u, url);
    sc->Do([c] { c->SetCustomHeaderField("Cookie", "session=cookiesecret"); });
    Get(c, u, "/x");
    Close(c, u);
    ASSERT_TRUE(Run());
    std::string trace = capture.Stop();
    EXPECT_EQ(u.code, 200u);
    EXPECT_NE(trace.find("HTTPClient("), std::string::npos);
    for (const char* secret : {"inurlsecret", "cookiesecret", "aW51cmx1c2VyOmludXJsc2VjcmV0"})
        EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
    // the credentials from the address were used, URL-decoded
    std::vector<std::string> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].find("Authorization: Basic aW51cmx1c2VyOmludXJsc2VjcmV0\r\n"), std::string::npos);
    EXPECT_NE(requests[1].find("Cookie: session=cookiesecret\r\n"), std::string::npos);
}

// --- authentication ---

TEST_F(HttpClientTest, BasicAgainstNginx) {
    Nginx nginx(R"(
  server {
    listen 127.0.0.1:PORT0;
    root DIR/www;
    auth_basic "test";
    auth_basic_user_file DIR/htpasswd;
  }
)");
    ASSERT_TRUE(nginx.started);
    std::string hash;
    ASSERT_EQ(run_command({"openssl", "passwd", "-apr1", "pass word"}, &hash), 0);
    WriteFile(nginx.dir.File("htpasswd"), "user:" + hash);
    WriteFile(nginx.dir.File("www/f"), "secret file");

    HttpUser& good = NewUser();
    IHTTPClient* a = NewClient(good);
    ConnectTo(a, good, nginx.Url("/"), "user", "pass word", HTTP_AUTH_BASIC);
    Get(a, good, "/f");
    HttpUser& bad = NewUser();
    IHTTPClient* b = NewClient(bad);
    ConnectTo(b, bad, nginx.Url("/"), "user", "wrong");
    Get(b, bad, "/f");
    Close(a, good);
    ASSERT_TRUE(Run());
    EXPECT_EQ(good.body, "secret file");
    EXPECT_EQ(good.reason, HTTP_SHUTDOWN_NORMAL);
    EXPECT_TRUE(bad.shutdown);
    EXPECT_EQ(bad.reason, HTTP_AUTHENTICATION_FAILED);
    // one unauthenticated try and one retry each
    EXPECT_EQ(nginx.AccessLog(4).size(), 4u);
}

TEST_F(HttpClientTest, DigestAgainstLighttpd) {
    TempDir dir;
    uint16_t port = FreePort();
    std::filesystem::create_directories(dir.File("www/secret"));
    WriteFile(dir.File("www/secret/f"), "digest protected");
    std::string ha1;
    {
        std::string out;
        ASSERT_EQ(run_command({"/bin/sh", "-c", "printf %s 'user:test:pa:ss' | md5sum"}, &out), 0);
        ha1 = out.substr(0, 32);
    }
    WriteFile(dir.File("htdigest"), "user:test:" + ha1 + "\n");
    WriteFile(dir.File("lighttpd.conf"),
              "server.document-root = \"" + dir.File("www") + "\"\nserver.port = " + std::to_string(port) +
                  "\nserver.bind = \"127.0.0.1\"\nserver.errorlog = \"" + dir.File("error.log") +
                  "\"\nserver.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_accesslog\")\n"
                  "auth.backend = \"htdigest\"\nauth.backend.htdigest.userfile = \"" +
                  dir.File("htdigest") +
                  "\"\nauth.require = (\"/secret/\" => (\"method\" => \"digest\", \"realm\" => \"test\", "
                  "\"algorithm\" => \"MD5\", \"require\" => \"valid-user\"))\n"
                  "accesslog.filename = \"" +
                  dir.File("access.log") + "\"\naccesslog.format = \"%r|%>s|%{Authorization}i\"\n");
    ChildProcess server;
    ASSERT_TRUE(server.Start({"/usr/sbin/lighttpd", "-D", "-f", dir.File("lighttpd.conf")}));
    ASSERT_TRUE(wait_listening(port)) << server.output;
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";

    HttpUser& good = NewUser();
    IHTTPClient* a = NewClient(good);
    ConnectTo(a, good, url, "user", "pa:ss", HTTP_AUTH_DIGEST | HTTP_AUTH_BASIC);
    Get(a, good, "/secret/f");
    auto first = std::make_shared<std::string>();
    sc->Do([&good, first] { *first = good.body; });
    Get(a, good, "/secret/f?again");
    HttpUser& bad = NewUser();
    IHTTPClient* b = NewClient(bad);
    ConnectTo(b, bad, url, "user", "wrong");
    Get(b, bad, "/secret/f");
    Close(a, good);
    ASSERT_TRUE(Run());
    EXPECT_EQ(*first, "digest protected");
    EXPECT_EQ(good.body, "digest protected");
    EXPECT_EQ(good.reason, HTTP_SHUTDOWN_NORMAL);
    EXPECT_TRUE(bad.shutdown);
    EXPECT_EQ(bad.reason, HTTP_AUTHENTICATION_FAILED);

    server.Stop();
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(dir.File("access.log")));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // good: 401, 200 (nc 1), 200 on the same connection (nc 2); bad: 401, 401
    ASSERT_EQ(lines.size(), 5u);
    std::vector<std::string> goodLines, badLines;
    for (const std::string& l : lines) {
        if (l.find("?again") != std::string::npos) goodLines.push_back(l);
    }
    ASSERT_EQ(goodLines.size(), 1u);
    EXPECT_NE(goodLines[0].find("|200|"), std::string::npos) << goodLines[0];
    EXPECT_NE(goodLines[0].find("nc=00000002"), std::string::npos) << goodLines[0];
    EXPECT_NE(goodLines[0].find("qop=auth"), std::string::npos) << goodLines[0];
    EXPECT_NE(goodLines[0].find("uri=\\\"/secret/f?again\\\""), std::string::npos) << goodLines[0];
    size_t unauthorized = std::count_if(lines.begin(), lines.end(),
                                        [](const std::string& l) { return l.find("|401|") != std::string::npos; });
    EXPECT_EQ(unauthorized, 3u);
}

// The handshake against a peer that checks the answer with python3-ntlm-auth, once holding the
// body back in the negotiation round and once (the option set) sending it with the negotiation.
TEST_F(HttpClientTest, NtlmHandshakeOnOneConnection) {
    TempDir dir;
    WriteFile(dir.File("openssl.cnf"), "openssl_conf = init\n[init]\nproviders = p\n[p]\ndefault = d\nlegacy = l\n"
                                       "[d]\nactivate = 1\n[l]\nactivate = 1\n");
    std::vector<std::unique_ptr<ScriptPeer>> peers;
    HttpUser* users[2];
    for (int bodyFirst = 0; bodyFirst < 2; bodyFirst++) {
        peers.push_back(std::make_unique<ScriptPeer>(std::vector<std::string>{"ntlm", "someone", "p\xc3\xa4ss"},
                                                     "OPENSSL_CONF=" + dir.File("openssl.cnf")));
        ASSERT_NE(peers.back()->port, 0);
        HttpUser& u = NewUser();
        users[bodyFirst] = &u;
        IHTTPClient* c = NewClient(u);
        ConnectTo(c, u, peers.back()->Url("/"), "someone", "p\xc3\xa4ss");
        sc->Do([c, bodyFirst] {
            c->SetSendBodyBeforeAuthentication(bodyFirst == 1);
            c->SetRequestType(HTTP_CLIENT_POST, "/ntlm", 4);
            c->Send("body", 4, true);
        });
        sc->Await("complete", [&u] { return u.completes > 0 || u.shutdown; });
        Close(c, u);
    }
    ASSERT_TRUE(Run());
    for (int bodyFirst = 0; bodyFirst < 2; bodyFirst++) {
        SCOPED_TRACE(bodyFirst ? "body sent before authentication" : "body held back");
        HttpUser& u = *users[bodyFirst];
        EXPECT_EQ(u.reason, HTTP_SHUTDOWN_NORMAL);
        EXPECT_EQ(u.body, "welcome");
        EXPECT_EQ(u.sendResults, 1);
        EXPECT_EQ(peers[bodyFirst]->WaitFor("NTLM "), "NTLM ok");
        std::vector<std::string> requests = peers[bodyFirst]->Requests();
        ASSERT_EQ(requests.size(), 3u);
        // the body goes with the plain request and the answer to the challenge
        EXPECT_NE(requests[0].find("\r\n\r\nbody"), std::string::npos);
        EXPECT_NE(requests[1].find("Authorization: NTLM TlRMTVNTUAABAAAAA4IIAAAAAAAAAAAAAAAAAAAAAAA=\r\n"),
                  std::string::npos)
            << requests[1];
        if (bodyFirst) {
            EXPECT_NE(requests[1].find("Content-Length: 4\r\n\r\nbody"), std::string::npos);
        } else {
            EXPECT_NE(requests[1].find("Content-Length: 0\r\n\r\n"), std::string::npos);
            EXPECT_EQ(requests[1].find("body"), std::string::npos);
        }
        EXPECT_NE(requests[2].find("Content-Length: 4\r\n\r\nbody"), std::string::npos);
    }
}

// A challenge that offers only NTLMv1 (an old proxy or server) is answered only when the user's
// proxy configuration allows it ("ntlm_v1=allow" in proxy.conf); by default the request fails
// without sending the weak responses.
TEST_F(HttpClientTest, NtlmV1OnlyWhenTheProxyConfigurationAllowsIt) {
    TempDir dir;
    WriteFile(dir.File("openssl.cnf"), "openssl_conf = init\n[init]\nproviders = p\n[p]\ndefault = d\nlegacy = l\n"
                                       "[d]\nactivate = 1\n[l]\nactivate = 1\n");
    struct Case {
        const char* setting;
        bool answered;
    };
    const Case cases[] = {{"", false}, {"ntlm_v1=allow\n", true}, {"ntlm_v1 = Yes\n", true}, {"ntlm_v1=no\n", false}};
    std::vector<std::unique_ptr<ScriptPeer>> peers;
    std::vector<HttpUser*> seen;
    for (const Case& k : cases) {
        peers.push_back(std::make_unique<ScriptPeer>(std::vector<std::string>{"ntlm1", "someone", "Old-Proxy1"},
                                                     "OPENSSL_CONF=" + dir.File("openssl.cnf")));
        ASSERT_NE(peers.back()->port, 0);
        HttpUser& u = NewUser();
        seen.push_back(&u);
        IHTTPClient* c = NewClient(u);
        std::string setting = k.setting;
        sc->Do([this, setting] {
            WriteFile(dataDir.File("proxy.conf"), "http_proxy=\nhttps_proxy=\nall_proxy=\nno_proxy=\n" + setting);
        });
        ConnectTo(c, u, peers.back()->Url("/"), "someone", "Old-Proxy1", HTTP_AUTH_NTLM);
        Get(c, u, "/ntlm");
        sc->Do([c, &u] {
            if (!u.shutdown) c->Shutdown();
        });
        sc->Await("shutdown", [&u] { return u.shutdown; });
    }
    ASSERT_TRUE(Run());
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].setting);
        if (cases[i].answered) {
            EXPECT_EQ(seen[i]->body, "welcome");
            EXPECT_EQ(peers[i]->WaitFor("NTLM "), "NTLM ok");
            EXPECT_EQ(peers[i]->Requests().size(), 3u);
        } else {
            EXPECT_EQ(seen[i]->reason, HTTP_FAILURE);
            EXPECT_EQ(peers[i]->WaitFor("NTLM "), "NTLM no answer");
            EXPECT_EQ(peers[i]->Requests().size(), 2u);
        }
    }
}

TEST_F(HttpClientTest, NtlmProbeAnsweredWithSuccessIsAFailureNotAReplay) {
    WriteFile(dataDir.File("answers"),
              "HTTP/1.1 401 Unauthorized\\nWWW-Authenticate: NTLM\\nContent-Length: 0\\n\\n\n----\n"
              "HTTP/1.1 200 OK\\nContent-Length: 0\\n\\n");
    ScriptPeer peer({"canned", dataDir.File("answers")});
    ASSERT_NE(peer.port, 0);
    HttpUser& u = NewUser();
    IHTTPClient* c = NewClient(u);
    ConnectTo(c, u, peer.Url("/"), "u", "p");
    sc->Do([c] {
        c->SetRequestType(HTTP_CLIENT_POST, "/pay", 3);
        c->Send("once", 3, true);
    });
    sc->Await("shutdown", [&u] { return u.shutdown; });
    ASSERT_TRUE(Run());
    EXPECT_EQ(u.reason, HTTP_FAILURE);
    EXPECT_EQ(peer.Requests().size(), 2u);
}

TEST_F(HttpClientTest, NtlmChallengeThatCannotBeReadFails) {
    // 40 characters that decode to 30 bytes
    WriteFile(dataDir.File("answers"),
              "HTTP/1.1 401 Unauthorized\\nWWW-Authenticate: NTLM\\nContent-Length: 0\\n\\n\n----\n"
              "HTTP/1.1 401 Unauthorized\\nWWW-Authenticate: NTLM TlRMTVNTUAACAAAAAAAAAAAAAAABAggAASNFZ4mr\\n"
              "Content-Length: 0\\n\\n");
    ScriptPeer peer({"canned", dataDir.File("answers")});
    ASSERT_NE(peer.port, 0);
    HttpUser& u = NewUser();
    IHTTPClient* c = NewClient(u);
    ConnectTo(c, u, peer.Url("/"), "u", "p", HTTP_AUTH_NTLM);
    Get(c, u, "/x");
    ASSERT_TRUE(Run());
    EXPECT_TRUE(u.shutdown);
    EXPECT_EQ(u.reason, HTTP_FAILURE);
}

// --- redirects ---

TEST_F(HttpClientTest, RedirectsRelativeAbsoluteAndToAnotherServer) {
    Nginx nginx(R"(
  server {
    listen 127.0.0.1:PORT0;
    root DIR/www;
    location = /a/b/c.html { return 302 new.html; }
    location = /abs { return 301 /a/b/new.html; }
    location = /away { return 307 http://127.0.0.1:PORT1/there?q=1; }
    location = /loop { return 302 /loop; }
    location = /auth/f { auth_basic "t"; auth_basic_user_file DIR/htpasswd; try_files /none @away; }
    location @away { return 302 http://127.0.0.1:PORT1/there; }
  }
  server {
    listen 127.0.0.1:PORT1;
    root DIR/www;
  }
)",
                2);
    ASSERT_TRUE(nginx.started);
    std::filesystem::create_directories(nginx.dir.File("www/a/b"));
    WriteFile(nginx.dir.File("www/a/b/new.html"), "new");
    WriteFile(nginx.dir.File("www/there"), "there");
    std::string hash;
    ASSERT_EQ(run_command({"openssl", "passwd", "-apr1", "pw"}, &hash), 0);
    WriteFile(nginx.dir.File("htpasswd"), "u:" + hash);

    HttpUser& u = NewUser();
    IHTTPClient* c = NewClient(u);
    ConnectTo(c, u, nginx.Url("/"));
    Get(c, u, "/a/b/c.html");
    auto bodies = std::make_shared<std::vector<std::string>>();
    sc->Do([&u, bodies] { bodies->push_back(u.body); });
    Get(c, u, "/abs");
    sc->Do([&u, bodies] { bodies->push_back(u.body); });
    Get(c, u, "/away");
    sc->Do([&u, bodies] { bodies->push_back(u.body); });
    Close(c, u);

    // credentials and cookies do not follow to another server
    HttpUser& v = NewUser();
    IHTTPClient* d = NewClient(v);
    ConnectTo(d, v, nginx.Url("/"), "u", "pw", HTTP_AUTH_BASIC);
    sc->Do([d] {
        d->SetCustomHeaderField("Cookie", "c=1");
        d->SetCustomHeaderField("X-Kept", "yes");
    });
    Get(d, v, "/auth/f");
    // a loop ends after ten redirects
    HttpUser& w = NewUser();
    IHTTPClient* e = NewClient(w);
    ConnectTo(e, w, nginx.Url("/"));
    Get(e, w, "/loop");
    Close(d, v);
    ASSERT_TRUE(Run());
    EXPECT_EQ(u.reason, HTTP_SHUTDOWN_NORMAL);
    EXPECT_EQ(*bodies, (std::vector<std::string>{"new", "new", "there"}));
    std::string host = "http://127.0.0.1:" + std::to_string(nginx.ports[0]);
    EXPECT_EQ(u.redirects,
              (std::vector<std::string>{host + " /a/b/new.html", host + " /a/b/new.html permanent",
                                        "http://127.0.0.1:" + std::to_string(nginx.ports[1]) + " /there?q=1"}));
    EXPECT_EQ(v.body, "there");
    EXPECT_TRUE(w.shutdown);
    EXPECT_EQ(w.reason, HTTP_FAILURE);

    std::vector<std::string> lines = nginx.AccessLog(20);
    size_t loops = 0;
    for (const std::string& l : lines) {
        std::vector<std::string> f = split(l, '|');
        if (f[0] == "GET /loop HTTP/1.1") loops++;
        if (f[0] == "GET /auth/f HTTP/1.1" && f[1] == "302") {
            EXPECT_EQ(f[2].compare(0, 6, "Basic "), 0) << l;
            EXPECT_EQ(f[3], "c=1");
        }
        if (f[0] == "GET /there HTTP/1.1") {
            EXPECT_EQ(f[2], "-") << l;
            EXPECT_EQ(f[3], "-") << l;
            EXPECT_EQ(f[6], "127.0.0.1:" + std::to_string(nginx.ports[1]));
        }
    }
    EXPECT_EQ(loops, 11u);
}

TEST_F(HttpClientTest, ShutdownDuringAnAnswerReturnsTheBuffer) {
    WriteFile(dataDir.File("answers"), "HTTP/1.1 200 OK\\nContent-Length: 100\\n\\nsome");
    ScriptPeer peer({"canned", dataDir.File("answers")});
    ASSERT_NE(peer.port, 0);
    HttpUser& u = NewUser();
    u.autoRead = false;
    IHTTPClient* c = NewClient(u);
    ConnectTo(c, u, peer.Url("/"));
    sc->Do([c] {
        c->SetRequestType(HTTP_CLIENT_GET, "/x");
        c->Send(nullptr, 0, false);
    });
    sc->Await("response", [&u] { return u.responses > 0; });
    sc->Do([c, &u] { c->Recv(u.buffer.data(), 10, true); });
    sc->Await("first piece", [&u] { return u.recvResults > 0; });
    sc->Do([c, &u] {
        c->Recv(u.buffer.data(), u.buffer.size());
        c->Shutdown();
    });
    sc->Await("shutdown", [&u] { return u.shutdown; });
    ASSERT_TRUE(Run());
    EXPECT_EQ(u.body, "some");
    EXPECT_EQ(u.canceled, 1);
    EXPECT_EQ(u.reason, HTTP_SHUTDOWN_NORMAL);
}

// A server that sends its answer in one write and closes at once: the close is seen before the
// client's posted delivery of the body bytes it already holds (the user hands its buffer only from
// the loop after the close is in). A whole body is delivered and the end is normal; a short one is
// a lost connection.
TEST_F(HttpClientTest, CloseRightAfterTheAnswerComesAfterTheBodyAtHand) {
    // Answers one request with `answer` in one write, then closes.
    struct OneShotPeer {
        explicit OneShotPeer(std::string answer) {
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof(a);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 1) != 0 ||
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
                return;
            port = ntohs(a.sin_port);
            thread = std::thread([this, answer] {
                int c = ::accept(fd, nullptr, nullptr);
                std::string request;
                char b[4096];
                while (c >= 0 && request.find("\r\n\r\n") == std::string::npos) {
                    ssize_t n = ::recv(c, b, sizeof(b), 0);
                    if (n <= 0) break;
                    request.append(b, static_cast<size_t>(n));
                }
                if (c >= 0) {
                    EXPECT_EQ(::send(c, answer.data(), answer.size(), 0), static_cast<ssize_t>(answer.size()));
                    ::close(c);
                }
                closed.set_value();
            });
        }
        ~OneShotPeer() {
            if (thread.joinable()) thread.join();
            ::close(fd);
        }
        int fd = -1;
        uint16_t port = 0;
        std::thread thread;
        std::promise<void> closed;
    };
    // Hands its buffer only once the peer has closed, from a work item posted to the loop.
    struct LateReader : HttpUser, UIoExec {
        LateReader(Scenario* sc, std::future<void> peerClosed) : HttpUser(sc), peerClosed(std::move(peerClosed)) {
            autoRead = false;
        }
        void HTTPClientRequestComplete(IHTTPClient* c) override {
            HttpUser::HTTPClientRequestComplete(c);
            client = c;
            EXPECT_EQ(peerClosed.wait_for(kolt_test::kWaitLimit), std::future_status::ready);
            sc->iomux->SetExec(this, nullptr);
        }
        void HTTPClientRecvResult(IHTTPClient* c, void* data, size_t length, bool complete) override {
            HttpUser::HTTPClientRecvResult(c, data, length, complete);
            if (!complete) c->Recv(buffer.data(), buffer.size());
        }
        void IoExec(void*) override { client->Recv(buffer.data(), buffer.size()); }
        std::future<void> peerClosed;
        IHTTPClient* client = nullptr;
    };
    const std::string body84(84, 'b');
    struct Case {
        const char* name;
        std::string answer;
        uint32_t reason;
        std::string body;
        int completes;
    };
    const Case cases[] = {
        {"whole body", "HTTP/1.0 200 OK\r\nContent-Length: 84\r\n\r\n" + body84, HTTP_SHUTDOWN_NORMAL, body84, 1},
        {"empty body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", HTTP_SHUTDOWN_NORMAL, "", 1},
        {"whole chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n1\r\nc\r\n0\r\n\r\n",
         HTTP_SHUTDOWN_NORMAL, "abc", 1},
        {"short body", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + body84, HTTP_SOCKET_LOST, "", 0},
        {"chunked body cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n5\r\nc", HTTP_SOCKET_LOST,
         "", 0},
    };
    std::vector<std::unique_ptr<OneShotPeer>> peers;
    std::vector<std::unique_ptr<LateReader>> readers;
    std::vector<std::unique_ptr<IHTTPClient>> owned; // before their users go
    for (const Case& k : cases) {
        peers.push_back(std::make_unique<OneShotPeer>(k.answer));
        ASSERT_NE(peers.back()->port, 0);
        readers.push_back(std::make_unique<LateReader>(sc.get(), peers.back()->closed.get_future()));
        LateReader& u = *readers.back();
        owned.emplace_back(IHTTPClient::Create(iomux.get(), tcp.get(), nullptr, &u, &log));
        IHTTPClient* c = owned.back().get();
        ConnectTo(c, u, "http://127.0.0.1:" + std::to_string(peers.back()->port) + "/");
        Get(c, u, "/sound");
        sc->Await("shutdown", [&u] { return u.shutdown; });
    }
    ASSERT_TRUE(Run());
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].name);
        const LateReader& u = *readers[i];
        EXPECT_EQ(u.reason, cases[i].reason) << http_shutdown_reason_text(u.reason);
        EXPECT_EQ(u.completes, cases[i].completes);
        EXPECT_EQ(u.body, cases[i].body);
        // the end comes once, after the body
        EXPECT_EQ(std::count(u.events.begin(), u.events.end(), "shutdown"), 1);
        EXPECT_EQ(u.events.back(), "shutdown");
    }
}

// --- transports ---

TEST_F(HttpClientTest, HttpsThenHttpWithOneClient) {
    TestPki& pki = TestPki::Get();
    TestPki::Leaf leaf = pki.Issue("httpserver", "DNS:localhost,IP:127.0.0.1");
    Nginx nginx(R"(
  server {
    listen 127.0.0.1:PORT0;
    root DIR/www;
  }
  server {
    listen 127.0.0.1:PORT1 ssl;
    ssl_certificate )" +
                    leaf.certFile + R"(;
    ssl_certificate_key )" +
                    leaf.keyFile + R"(;
    root DIR/www;
  }
)",
                2);
    ASSERT_TRUE(nginx.started) << ReadFile(nginx.dir.File("error.log"));
    ASSERT_TRUE(wait_listening(nginx.ports[1]));
    WriteFile(nginx.dir.File("www/f"), bytes_of(100000));
    std::unique_ptr<ISocketProvider> tls(CreateTLSSocketProvider(tcp.get()));
    HttpUser& u = NewUser();
    IHTTPClient* c = NewClient(u, tls.get());
    auto bodies = std::make_shared<std::vector<std::string>>();
    ConnectTo(c, u, "https://127.0.0.1:" + std::to_string(nginx.ports[1]) + "/x");
    Get(c, u, "/f");
    sc->Do([&u, bodies] { bodies->push_back(u.body); });
    Close(c, u);
    sc->Do([&u] { u.shutdown = false; });
    ConnectTo(c, u, nginx.Url("/"));
    Get(c, u, "/f");
    sc->Do([&u, bodies] { bodies->push_back(u.body); });
    Close(c, u);
    ASSERT_TRUE(Run());
    ASSERT_EQ(bodies->size(), 2u);
    EXPECT_TRUE((*bodies)[0] == bytes_of(100000));
    EXPECT_TRUE((*bodies)[1] == bytes_of(100000));
    // one request on each server; the TLS one names no port beyond its own
    std::vector<std::string> lines = nginx.AccessLog(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(split(lines[0], '|')[6], "127.0.0.1:" + std::to_string(nginx.ports[1]));
    EXPECT_EQ(split(lines[1], '|')[6], "127.0.0.1:" + std::to_string(nginx.ports[0]));
}

TEST_F(HttpClientTest, ThroughAProxyThatWantsCredentialsPlainAndTls) {
    TestPki::Leaf leaf = TestPki::Get().Issue("proxied", "IP:127.0.0.1");
    Nginx nginx(R"(
  server {
    listen 127.0.0.1:PORT0;
    listen 127.0.0.1:PORT1 ssl;
    ssl_certificate )" +
                    leaf.certFile + R"(;
    ssl_certificate_key )" +
                    leaf.keyFile + R"(;
    root DIR/www;
  }
)",
                2);
    ASSERT_TRUE(nginx.started);
    WriteFile(nginx.dir.File("www/f"), "through the tunnel");
    uint16_t proxyPort = FreePort();
    WriteFile(dataDir.File("tinyproxy.conf"),
              "Port " + std::to_string(proxyPort) + "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" +
                  dataDir.File("tinyproxy.log") +
                  "\"\nLogLevel Connect\nMaxClients 10\nAllow 127.0.0.1\nBasicAuth user secret\n");
    ChildProcess proxy;
    ASSERT_TRUE(proxy.Start({"/usr/bin/tinyproxy", "-d", "-c", dataDir.File("tinyproxy.conf")}));
    ASSERT_TRUE(wait_listening(proxyPort));
    std::string proxyUrl = "http://user:secret@127.0.0.1:" + std::to_string(proxyPort);
    WriteFile(dataDir.File("proxy.conf"),
              "http_proxy=" + proxyUrl + "\nhttps_proxy=" + proxyUrl + "\nall_proxy=\nno_proxy=\nauto_proxy=\n");
    std::unique_ptr<ISocketProvider> tls(CreateTLSSocketProvider(tcp.get()));
    HttpUser& u = NewUser();
    IHTTPClient* c = NewClient(u);
    ConnectTo(c, u, nginx.Url("/"));
    Get(c, u, "/f");
    Get(c, u, "/f");
    Close(c, u);
    HttpUser& v = NewUser();
    IHTTPClient* d = NewClient(v, tls.get());
    ConnectTo(d, v, "https://127.0.0.1:" + std::to_string(nginx.ports[1]) + "/");
    Get(d, v, "/f");
    Close(d, v);
    ASSERT_TRUE(Run());
    EXPECT_EQ(u.body, "through the tunnel");
    EXPECT_EQ(u.reason, HTTP_SHUTDOWN_NORMAL);
    EXPECT_EQ(v.body, "through the tunnel");
    EXPECT_EQ(v.reason, HTTP_SHUTDOWN_NORMAL);
    std::string proxyLog = ReadFile(dataDir.File("tinyproxy.log"));
    size_t connects = 0;
    for (size_t at = 0; (at = proxyLog.find("): CONNECT ", at)) != std::string::npos; at++) connects++;
    // per client, the first CONNECT is refused with 407 and the second carries the credentials;
    // the plain client's two requests share its tunnel
    EXPECT_EQ(connects, 4u);
    std::vector<std::string> lines = nginx.AccessLog(3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(split(lines[1], '|')[5], "2");
}

// Once every proxy of the settings has failed, the request goes to the server directly: after
// tinyproxy refusing the tunnel (it allows CONNECT to port 1 only) and after a proxy port that
// refuses the connection.
TEST_F(HttpClientTest, WhenEveryProxyFailsTheRequestGoesDirect) {
    Nginx nginx(FILES_SERVER);
    ASSERT_TRUE(nginx.started) << nginx.process.output;
    WriteFile(nginx.dir.File("www/f"), "direct");
    uint16_t proxyPort = FreePort();
    WriteFile(dataDir.File("tinyproxy.conf"),
              "Port " + std::to_string(proxyPort) + "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" +
                  dataDir.File("tinyproxy.log") +
                  "\"\nLogLevel Connect\nMaxClients 10\nAllow 127.0.0.1\nConnectPort 1\n");
    ChildProcess proxy;
    ASSERT_TRUE(proxy.Start({"/usr/bin/tinyproxy", "-d", "-c", dataDir.File("tinyproxy.conf")}));
    ASSERT_TRUE(wait_listening(proxyPort));
    kolt_test::RefusingPort refusing;
    const std::string proxies[] = {"http://127.0.0.1:" + std::to_string(proxyPort),
                                   "http://127.0.0.1:" + std::to_string(refusing.port())};
    std::vector<HttpUser*> seen;
    for (const std::string& p : proxies) {
        HttpUser& u = NewUser();
        seen.push_back(&u);
        IHTTPClient* c = NewClient(u);
        sc->Do([this, p] {
            WriteFile(dataDir.File("proxy.conf"), "http_proxy=" + p + "\nhttps_proxy=\nall_proxy=\nno_proxy=\n");
        });
        ConnectTo(c, u, nginx.Url("/"));
        Get(c, u, "/f");
        Close(c, u);
    }
    StderrCapture capture;
    ASSERT_TRUE(Run());
    std::string trace = capture.Stop();
    for (size_t i = 0; i < seen.size(); i++) {
        SCOPED_TRACE(proxies[i]);
        EXPECT_EQ(seen[i]->body, "direct");
        EXPECT_EQ(seen[i]->reason, HTTP_SHUTDOWN_NORMAL);
    }
    std::string proxyLog = ReadFile(dataDir.File("tinyproxy.log"));
    EXPECT_NE(proxyLog.find("): CONNECT 127.0.0.1:" + std::to_string(nginx.ports[0])), std::string::npos) << proxyLog;
    size_t direct = 0;
    for (size_t at = 0; (at = trace.find("every proxy failed, connecting directly", at)) != std::string::npos; at++)
        direct++;
    EXPECT_EQ(direct, 2u) << trace;
    EXPECT_EQ(nginx.AccessLog(2).size(), 2u);
}

TEST_F(HttpClientTest, SilentServerTimesOut) {
    // a listener that never answers: the kernel completes the connection, nobody reads
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(a);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length), 0);
    HttpUser& u = NewUser();
    IHTTPClient* c = NewClient(u);
    sc->Do([c] { c->SetTimeout(200); });
    ConnectTo(c, u, "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/");
    Get(c, u, "/x");
    ASSERT_TRUE(Run());
    close(listener);
    EXPECT_TRUE(u.shutdown);
    EXPECT_EQ(u.reason, HTTP_SHUTDOWN_TIMEOUT);
    EXPECT_EQ(u.responses, 0);
}

// Digest fields as the challenge shapes them: an empty qop is answered without qop in the field
// and in the digest; a qop list with auth is answered with auth; a missing algorithm stays empty.
TEST_F(HttpClientTest, DigestFieldsFollowTheChallenge) {
    struct Case {
        const char* challenge;
        bool withQop;
        const char* opaque;
    };
    const Case cases[] = {
        {"Digest realm=\"r\", nonce=\"n1\", qop=\"\"", false, nullptr},
        {"Digest realm=\"r\", nonce=\"n1\", qop=\"auth,auth-int\", opaque=\"op\"", true, "op"},
        {"Digest realm=\"r\", nonce=\"n1\"", false, nullptr},
    };
    std::vector<std::unique_ptr<ScriptPeer>> peers;
    for (const Case& k : cases) {
        std::string file = dataDir.File("answers" + std::to_string(peers.size()));
        WriteFile(file, std::string("HTTP/1.1 401 Unauthorized\\nWWW-Authenticate: ") + k.challenge +
                            "\\nContent-Length: 0\\n\\n\n----\nHTTP/1.1 200 OK\\nContent-Length: 0\\n\\n");
        peers.push_back(std::make_unique<ScriptPeer>(std::vector<std::string>{"canned", file}));
        ASSERT_NE(peers.back()->port, 0);
        HttpUser& u = NewUser();
        IHTTPClient* c = NewClient(u);
        ConnectTo(c, u, peers.back()->Url("/"), "Mufasa", "Circle of Life", HTTP_AUTH_DIGEST);
        Get(c, u, "/dir/index.html");
        Close(c, u);
    }
    ASSERT_TRUE(Run());
    auto md5 = [](const std::string& text) {
        unsigned char digest[16];
        unsigned int n = 0;
        EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
        char hex[33];
        for (int i = 0; i < 16; i++) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        return std::string(hex);
    };
    auto param = [](const std::string& field, const std::string& name) {
        size_t at = field.find(", " + name + "=");
        if (at == std::string::npos) at = field.find(" " + name + "=");
        if (at == std::string::npos) return std::string("<absent>");
        size_t start = field.find('=', at) + 1;
        bool quoted = field[start] == '"';
        size_t end = quoted ? field.find('"', start + 1) : field.find_first_of(",\r", start);
        return field.substr(quoted ? start + 1 : start, end - start - (quoted ? 1 : 0));
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].challenge);
        std::vector<std::string> requests = peers[i]->Requests();
        ASSERT_EQ(requests.size(), 2u);
        size_t at = requests[1].find("Authorization: Digest ");
        ASSERT_NE(at, std::string::npos) << requests[1];
        std::string field = requests[1].substr(at + 14, requests[1].find("\r\n", at) - at - 14);
        EXPECT_EQ(param(field, "username"), "Mufasa");
        EXPECT_EQ(param(field, "uri"), "/dir/index.html");
        EXPECT_EQ(param(field, "algorithm"), "");
        EXPECT_EQ(param(field, "opaque"), cases[i].opaque ? cases[i].opaque : "<absent>");
        std::string ha1 = md5("Mufasa:r:Circle of Life"), ha2 = md5("GET:/dir/index.html");
        std::string expected;
        if (cases[i].withQop) {
            EXPECT_EQ(param(field, "qop"), "auth");
            EXPECT_EQ(param(field, "nc"), "00000001");
            expected = md5(ha1 + ":n1:00000001:" + param(field, "cnonce") + ":auth:" + ha2);
        } else {
            EXPECT_EQ(param(field, "qop"), "<absent>");
            EXPECT_EQ(param(field, "nc"), "<absent>");
            expected = md5(ha1 + ":n1:" + ha2);
        }
        EXPECT_EQ(param(field, "response"), expected) << field;
    }
}

// --- connection life ---

TEST_F(HttpClientTest, ShutdownWhileResolvingWaitsForTheResolver) {
    HttpUser& u = NewUser();
    IHTTPClient* c = NewClient(u);
    auto reportedInside = std::make_shared<bool>(true);
    sc->Do([c, &u, reportedInside] {
        c->Connect("http://localhost:9/");
        c->Shutdown();
        *reportedInside = u.shutdown;
    });
    sc->Await("shutdown", [&u] { return u.shutdown; });
    ASSERT_TRUE(Run());
    EXPECT_FALSE(*reportedInside);
    EXPECT_EQ(u.events, std::vector<std::string>{"shutdown"});
    EXPECT_EQ(u.reason, HTTP_SHUTDOWN_NORMAL);
}

// A name whose address refuses: the address is reported unsuitable, the name resolved once
// more, and only the second failure reaches the user.
TEST_F(HttpClientTest, FailedConnectionToANameIsTriedOnceMore) {
    kolt_test::RefusingPort refusing;
    uint16_t closed = refusing.port();
    HttpUser& u = NewUser();
    IHTTPClient* c = NewClient(u);
    StderrCapture capture;
    sc->Do([c, closed] { c->Connect(("http://localhost:" + std::to_string(closed) + "/").c_str()); });
    sc->Await("shutdown", [&u] { return u.shutdown; });
    ASSERT_TRUE(Run());
    std::string trace = capture.Stop();
    EXPECT_EQ(u.events, std::vector<std::string>{"shutdown"});
    EXPECT_EQ(u.reason, HTTP_CONNECT_FAILED);
    size_t invalidated = 0;
    for (size_t at = 0; (at = trace.find("invalidating IP address", at)) != std::string::npos; at++) invalidated++;
    EXPECT_EQ(invalidated, 2u) << trace;
}

TEST_F(HttpClientTest, ReconnectOpensANewConnectionToTheSameServer) {
    Nginx nginx(FILES_SERVER);
    ASSERT_TRUE(nginx.started);
    WriteFile(nginx.dir.File("www/f"), "again");
    HttpUser& u = NewUser();
    IHTTPClient* c = NewClient(u);
    ConnectTo(c, u, nginx.Url("/"));
    Get(c, u, "/f");
    sc->Do([c, &u] {
        u.connected = false;
        c->Reconnect();
    });
    sc->Await("connected again", [&u] { return u.connected || u.shutdown; });
    Get(c, u, "/f");
    Close(c, u);
    ASSERT_TRUE(Run());
    EXPECT_EQ(u.body, "again");
    EXPECT_EQ(u.events, (std::vector<std::string>{"connect", "response", "complete", "connect", "response", "complete",
                                                  "shutdown"}));
    std::vector<std::string> lines = nginx.AccessLog(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(split(lines[0], '|')[4], split(lines[1], '|')[4]);
}

namespace {

// A proxy auto-configuration script that sends 127.0.0.2 through the proxy and the rest direct.
std::string pac_script(uint16_t proxyPort) {
    return "function FindProxyForURL(url, host) {\n  if (host == \"127.0.0.2\") return \"PROXY 127.0.0.1:" +
           std::to_string(proxyPort) + "\";\n  return \"DIRECT\";\n}\n";
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at++) n++;
    return n;
}

// nginx on 127.0.0.1 and 127.0.0.2 serving the file "f" and the PAC script of pac_script, tinyproxy, and
// a session bus of the test's own for glib-networking's PAC runner.
class HttpClientPacTest : public HttpClientTest {
protected:
    void SetUp() override {
        HttpClientTest::SetUp();
        if (::access("/usr/libexec/glib-pacrunner", X_OK) != 0) GTEST_SKIP() << "glib-networking-services is missing";
        ASSERT_TRUE(nginx.started) << nginx.process.output;
        WriteFile(nginx.dir.File("www/f"), "chosen");
        WriteFile(nginx.dir.File("www/proxy.pac"), pac_script(proxyPort));
        WriteFile(dataDir.File("tinyproxy.conf"),
                  "Port " + std::to_string(proxyPort) + "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" +
                      dataDir.File("tinyproxy.log") + "\"\nLogLevel Connect\nMaxClients 10\nAllow 127.0.0.1\n");
        ASSERT_TRUE(proxy.Start({"/usr/bin/tinyproxy", "-d", "-c", dataDir.File("tinyproxy.conf")}));
        ASSERT_TRUE(wait_listening(proxyPort));
        bus = std::make_unique<kolt_test::PrivateSessionBus>();
        ASSERT_TRUE(bus->Ready());
    }

    std::string PacUrl() const { return "http://127.0.0.1:" + port + "/proxy.pac"; }

    // The steps that fetch "f" from the host on a client of its own.
    HttpUser& Fetch(const std::string& host) {
        HttpUser& u = NewUser();
        IHTTPClient* c = NewClient(u);
        ConnectTo(c, u, "http://" + host + ":" + port + "/");
        Get(c, u, "/f");
        Close(c, u);
        return u;
    }

    // "f" from each host; the one the script names came through tinyproxy, the other one directly.
    void FetchFromBothHosts() {
        HttpUser& u = Fetch("127.0.0.2");
        HttpUser& v = Fetch("127.0.0.1");
        ASSERT_TRUE(Run());
        EXPECT_EQ(u.body, "chosen");
        EXPECT_EQ(v.body, "chosen");
        std::string proxyLog = ReadFile(dataDir.File("tinyproxy.log"));
        EXPECT_EQ(count_of(proxyLog, "): CONNECT "), 1u) << proxyLog;
        EXPECT_EQ(count_of(proxyLog, "CONNECT 127.0.0.2:" + port), 1u) << proxyLog;
    }

    Nginx nginx{R"(
  server {
    listen 127.0.0.1:PORT0;
    listen 127.0.0.2:PORT0;
    root DIR/www;
  }
)"};
    const std::string port = std::to_string(nginx.ports[0]);
    const uint16_t proxyPort = FreePort();
    ChildProcess proxy;
    std::unique_ptr<kolt_test::PrivateSessionBus> bus;
};

} // namespace

// The PAC script that proxy.conf names (auto_proxy), served by the test: the request to the host it
// names goes through tinyproxy, the other one directly.
TEST_F(HttpClientPacTest, APacScriptOfTheSettingsChoosesTheProxyPerHost) {
    WriteFile(dataDir.File("proxy.conf"), "auto_proxy=" + PacUrl() + "\n");
    FetchFromBothHosts();
}

// Without proxy settings of the environment or proxy.conf, the desktop's count: GNOME's proxy
// settings in a GSettings profile of the test's own (the key file backend) name the PAC script in
// automatic mode, and the requests follow it as above.
TEST_F(HttpClientPacTest, TheDesktopsProxySettingsWithTheirPacScript) {
    // this process's first use of GIO's settings and proxy resolver: they read these now
    std::filesystem::create_directories(dataDir.File("config/glib-2.0/settings"));
    WriteFile(dataDir.File("config/glib-2.0/settings/keyfile"),
              "[system/proxy]\nmode='auto'\nautoconfig-url='" + PacUrl() + "'\nignore-hosts=@as []\n");
    std::vector<std::unique_ptr<kolt_test::ScopedEnv>> env;
    for (const char* key : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy", "auto_proxy"}) {
        std::string upper(key);
        for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        env.push_back(std::make_unique<kolt_test::ScopedEnv>(key, std::nullopt));
        env.push_back(std::make_unique<kolt_test::ScopedEnv>(upper, std::nullopt));
    }
    env.push_back(std::make_unique<kolt_test::ScopedEnv>("GSETTINGS_BACKEND", "keyfile"));
    env.push_back(std::make_unique<kolt_test::ScopedEnv>("XDG_CONFIG_HOME", dataDir.File("config")));
    env.push_back(std::make_unique<kolt_test::ScopedEnv>("XDG_CURRENT_DESKTOP", "GNOME"));
    ::unlink(dataDir.File("proxy.conf").c_str());
    FetchFromBothHosts();
}

// A PAC script that cannot be had (nothing listens at its address): the request goes direct.
TEST_F(HttpClientPacTest, APacScriptThatCannotBeFetchedMeansDirect) {
    WriteFile(dataDir.File("proxy.conf"), "auto_proxy=http://127.0.0.1:" + std::to_string(FreePort()) + "/proxy.pac\n");
    HttpUser& u = Fetch("127.0.0.1");
    ASSERT_TRUE(Run());
    EXPECT_EQ(u.body, "chosen");
    EXPECT_EQ(count_of(ReadFile(dataDir.File("tinyproxy.log")), "): CONNECT "), 0u);
}

// A client deleted while the PAC runner works: the lookup's thread ends on its own and nothing comes
// to the client; the loop goes on serving the next request.
TEST_F(HttpClientPacTest, AClientGoneDuringTheLookupHearsNothing) {
    WriteFile(dataDir.File("proxy.conf"), "auto_proxy=" + PacUrl() + "\n");
    HttpUser& gone = NewUser();
    sc->Do([this, &gone] {
        IHTTPClient* c = IHTTPClient::Create(iomux.get(), tcp.get(), nullptr, &gone, &log);
        c->Connect(("http://127.0.0.2:" + port + "/").c_str(), nullptr, nullptr, HTTP_AUTH_ALL);
        delete c;
    });
    HttpUser& u = Fetch("127.0.0.2");
    ASSERT_TRUE(Run());
    EXPECT_EQ(u.body, "chosen");
    EXPECT_FALSE(gone.connected || gone.shutdown);
}
