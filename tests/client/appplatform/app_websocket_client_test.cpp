// The outgoing app websocket against the Python test PBX on loopback: the challenge login (with the
// password and with an external authenticator), messages both ways, fragments and their bound,
// the reconnect waits and the close report. Known answers come from the PBX's own Python code.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/appplatform/app_websocket_client.h"
#include "client/core/json.h"
#include "client/service/clientsockets.h"
#include "client/service/dns.h"
#include "tests/support/loop_driver.h"
#include "tests/support/loopback.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_instance_log.h"
#include "tests/support/test_pbx.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* PBX_PASSWORD = "pbx-secret";

// Records what the client reports, on the loop thread; keeps receiving unless told not to.
class User : public UAppWebsocketClient {
public:
    // MessageComplete tells the client that the user is done, so that it receives on. Every
    // callback here that hands something over ends with it, while the pure reports, such as closed
    // or disconnected, do not.
    void AppWebsocketClientConnectComplete(IAppWebsocketClient* c) override {
        connects++;
        c->MessageComplete();
    }
    void AppWebsocketClientMessage(IAppWebsocketClient* c, json_io&, uint16_t, const char* mt,
                                   const char* src) override {
        messages.push_back(std::string(mt) + " " + (src ? src : "-"));
        c->MessageComplete();
    }
    void AppWebsocketClientBinaryMessage(IAppWebsocketClient* c, void*, size_t length) override {
        binaries.push_back(length);
        c->MessageComplete();
    }
    void AppWebsocketClientSendResult(IAppWebsocketClient*) override { sendResults++; }
    void AppWebsocketClientClosed(IAppWebsocketClient*) override { closed++; }
    void AppWebsocketClientDisconnected(IAppWebsocketClient*) override { disconnects++; }

    // The loop thread writes these counts. Scripts reach them through Await or OnLoop, and the
    // test bodies read them after Play has returned, when the loop has ended.
    int connects = 0;
    int sendResults = 0;
    int closed = 0;
    int disconnects = 0;
    std::vector<std::string> messages;
    std::vector<size_t> binaries;
};

// The standard output of one run of the Python login helper (arguments are quoted for the shell).
std::string app_login(const std::vector<std::string>& args) {
    std::string command = std::string("/usr/bin/python3 ") + APP_LOGIN_SCRIPT;
    // The quotes keep an empty argument in its place, which the digest call needs for its empty
    // info: without them the challenge would move up one position. An argument must not contain a
    // single quote itself, since nothing escapes it.
    for (const std::string& a : args) command += " '" + a + "'";
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char chunk[256];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), p)) > 0) out.append(chunk, n);
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

class AppWebsocketClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/appws_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dataDir = pattern;
        setenv("TABULO_DATA_DIR", dataDir.c_str(), 1);
        // no proxy between the client and the PBX
        std::ofstream(dataDir + "/proxy.conf") << "http_proxy=\nhttps_proxy=\nall_proxy=\nno_proxy=\nauto_proxy=\n";
        mux.reset(IIoMux::Create(0));
        tcp.reset(CreateTCPSocketProvider());
        dns.reset(IDns::Create(mux.get()));
        driver = std::make_unique<LoopDriver>(mux.get());
        client = std::make_unique<AppWebsocketClient>(mux.get(), &user, tcp.get(), nullptr, dns.get(), &log);
        ASSERT_TRUE(pbx.Start(PBX_PASSWORD));
    }

    // The client goes first, as it holds raw pointers to the objects released after it, and the
    // mux, which the others were given, goes last. Tests with several rounds call this by hand
    // before SetUp, and the framework runs it once more for the last round.
    void TearDown() override {
        pbx.Stop();
        client.reset();
        driver.reset();
        dns.reset();
        tcp.reset();
        mux.reset();
        std::filesystem::remove_all(dataDir);
    }

    // Runs the script; the loop ends once the client has reported its close.
    void Play(std::function<void()> script) {
        // The end condition is the close report, so every script has to bring one about, by
        // CloseClient or by making the client close itself. An ASSERT that fails inside a script
        // leaves only the lambda; the checks after Play still run.
        driver->Play(std::move(script), [this] { return user.closed > 0; });
    }

    // From the script: closes the client and waits for its report.
    void CloseClient() {
        // The report comes later from the loop, so the wait has to be a separate step: waiting
        // inside OnLoop would block the very thread that delivers it.
        driver->OnLoop([this] { client->Close(); });
        EXPECT_TRUE(driver->Await([this] { return user.closed > 0; }));
    }

    void ConnectWithPassword(bool autoReconnect, const char* info = nullptr, const char* password = PBX_PASSWORD) {
        std::string uri = pbx.Uri();
        // The lambda holds its own copy of the address, but info and password stay plain pointers,
        // so their text must live until the call on the loop is done.
        driver->OnLoop([=, this] {
            client->Connect(uri.c_str(), password, "app1", "example.com", "alice", "guid-1", "Alice", autoReconnect,
                            "user-1", "obj-1", info);
        });
    }

    bool LoggedIn(int n = 1) {
        // connects grows over the whole life of the user, so after a reconnect the caller asks for
        // the total: LoggedIn(2) waits for the second login, where LoggedIn() would be true at
        // once.
        return driver->Await([this, n] { return user.connects >= n; });
    }

    std::string dataDir;
    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<ClientTCPSocketProvider> tcp;
    std::unique_ptr<IDns> dns;
    std::unique_ptr<LoopDriver> driver;
    TestInstanceLog log{"test", LOG_APP_WEBSOCKET};
    // TearDown leaves this object alone, so a second round has to assign a fresh User; with the
    // old counts LoggedIn() and closed > 0 would hold before anything had happened.
    User user;
    TestPbxPeer pbx;
    std::unique_ptr<AppWebsocketClient> client;
};

TEST_F(AppWebsocketClientTest, LogsInWithAndWithoutInfoAndTalksBothWays) {
    // The digest covers the info object's text only when there is one; the PBX hashes its own
    // writing of it.
    const char* infos[] = {nullptr, "{\"type\":\"phone\",\"n\":2}"};
    for (const char* info : infos) {
        SCOPED_TRACE(info ? info : "no info");
        if (info) {
            // The first round uses the fixture's own SetUp. The later one takes everything down
            // before building it anew, so that connections count from 1 again and the event texts
            // below fit both rounds.
            TearDown();
            user = User();
            SetUp();
        }
        Play([&] {
            ASSERT_TRUE(pbx.Command(R"({"cmd":"challenges","values":[1234]})"));
            ConnectWithPassword(false, info);
            std::string challenge = pbx.Event("RECV 1 ");
            EXPECT_NE(challenge.find("\"mt\":\"AppChallenge\""), std::string::npos) << challenge;
            EXPECT_NE(challenge.find("\"user\":\"user-1\""), std::string::npos) << challenge;
            EXPECT_NE(challenge.find("\"appObj\":\"obj-1\""), std::string::npos) << challenge;
            EXPECT_EQ(pbx.Event("LOGIN 1"), "LOGIN 1 ok");
            ASSERT_TRUE(LoggedIn());

            ASSERT_TRUE(pbx.Command(R"({"cmd":"send","text":"{\"mt\":\"TestResult\",\"src\":\"s7\"}"})"));
            EXPECT_TRUE(driver->Await([&] { return user.messages.size() == 1; }));
            driver->OnLoop([&] { client->MessageSendText("{\"mt\":\"Hello\"}"); });
            EXPECT_EQ(pbx.Event("RECV 1 "), "RECV 1 {\"mt\":\"Hello\"}");
            EXPECT_TRUE(driver->Await([&] { return user.sendResults == 1; }));

            // The session key of the login: the PBX checks cipher and hash of its own.
            std::string encrypted, hashed, decrypted;
            // out serves twice, so the cipher text is copied before Hash overwrites it. Nine bytes
            // of data give 18 hex digits and the hash has 64, each with a closing zero, well
            // within 256.
            driver->OnLoop([&] {
                char out[256];
                client->Encrypt("seed1", "some data", out, sizeof(out));
                encrypted = out;
                client->Hash("seed1", "some data", out, sizeof(out));
                hashed = out;
                char back[64];
                client->Decrypt("seed1", encrypted.c_str(), back, sizeof(back));
                decrypted = back;
            });
            EXPECT_EQ(decrypted, "some data");
            ASSERT_TRUE(pbx.Command(R"({"cmd":"verify","seed":"seed1","data":"some data","encrypted":")" + encrypted +
                                    R"(","hash":")" + hashed + "\"}"));
            EXPECT_EQ(pbx.Event("VERIFY"), "VERIFY ok");
            CloseClient();
        });
        EXPECT_EQ(user.messages, std::vector<std::string>{"TestResult s7"});
        EXPECT_EQ(user.sendResults, 1) << "the login's own sends are not reported";
        EXPECT_EQ(user.closed, 1);
        EXPECT_EQ(user.disconnects, 0);
    }
}

TEST_F(AppWebsocketClientTest, RejectionsReconnectAfterGrowingWaitsAndALoginStartsOver) {
    constexpr int UNIT = 80; // ms; the program waits 1000
    // Set before the first connection: the waits after the three rejections become 80, 160 and 320
    // ms, which keeps the test short yet leaves gaps that can be measured.
    client->SetReconnectUnit(UNIT);
    std::vector<Clock::time_point> connects;
    int disconnectsAfterRejections = -1;
    Play([&] {
        ASSERT_TRUE(pbx.Command(R"({"cmd":"reject","count":3})"));
        ConnectWithPassword(true);
        for (int i = 1; i <= 4; i++) {
            std::string id = std::to_string(i);
            ASSERT_EQ(pbx.Event("CONNECT " + id), "CONNECT " + id);
            connects.push_back(Clock::now());
            EXPECT_EQ(pbx.Event("LOGIN " + id), "LOGIN " + id + (i < 4 ? " bad" : " ok"));
        }
        ASSERT_TRUE(LoggedIn());
        driver->OnLoop([&] { disconnectsAfterRejections = user.disconnects; });
        // A drop after the login waits the first wait again and is reported again.
        Clock::time_point dropped = Clock::now();
        ASSERT_TRUE(pbx.Command(R"({"cmd":"drop"})"));
        ASSERT_EQ(pbx.Event("CONNECT 5"), "CONNECT 5");
        connects.push_back(Clock::now());
        long again = long(std::chrono::duration_cast<std::chrono::milliseconds>(connects.back() - dropped).count());
        EXPECT_GE(again, UNIT - 5);
        // Had the login not reset the waits, the next one in the doubling row would be 640 ms. The
        // limit here is 4 * 80 + 300 = 620, so such a wait fails the test.
        EXPECT_LT(again, 4 * UNIT + 300);
        ASSERT_TRUE(LoggedIn(2));
        CloseClient();
    });
    ASSERT_EQ(connects.size(), 5u);
    auto ms = [](Clock::duration d) { return long(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); };
    // Timers never fire early; under load they may fire late, so the upper bounds are loose.
    for (int i = 0; i < 3; i++) {
        long gap = ms(connects[i + 1] - connects[i]);
        // The shift gives 80, 160 and 320, so the gaps must lie within 75 to 459, 155 to 619 and
        // 315 to 939 ms. The loop stops before the last entry, which follows the drop and not a
        // rejection.
        long expected = long(UNIT) << i;
        EXPECT_GE(gap, expected - 5) << "wait " << i;
        EXPECT_LT(gap, 2 * expected + 300) << "wait " << i;
    }
    EXPECT_EQ(disconnectsAfterRejections, 1) << "only the first failed attempt is reported";
    EXPECT_EQ(user.disconnects, 2);
    EXPECT_EQ(user.connects, 2);
}

TEST_F(AppWebsocketClientTest, CloseWhileWaitingToReconnectReportsFromTheLoopAndStopsTrying) {
    client->SetReconnectUnit(30);
    kolt_test::RefusingPort refusing;
    std::string uri = "ws://127.0.0.1:" + std::to_string(refusing.port()) + "/";
    int closedRightAfter = -1;
    Play([&] {
        driver->OnLoop(
            [&] { client->Connect(uri.c_str(), PBX_PASSWORD, "app1", nullptr, nullptr, nullptr, nullptr, true); });
        // The first failure is reported and later ones are not, so this holds from the first
        // refused attempt on, with the client set to try again.
        ASSERT_TRUE(driver->Await([&] { return user.disconnects == 1; }));
        driver->OnLoop([&] {
            client->Close();
            closedRightAfter = user.closed;
        });
        EXPECT_TRUE(driver->Await([&] { return user.closed == 1; }));
        // Several reconnect waits: a timer left running would make a new websocket, which the
        // client's deletion at the end refuses.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    EXPECT_EQ(closedRightAfter, 0) << "reported from the loop, not from inside Close";
    EXPECT_EQ(user.closed, 1);
    EXPECT_EQ(user.disconnects, 1);
}

TEST_F(AppWebsocketClientTest, ThreeFragmentsMakeOneMessageAndOneMebibyteIsTheBound) {
    std::string exact = "{\"mt\":\"Big\",\"pad\":\"";
    // The 2 leaves room for the closing quote and brace: 19 bytes in front, 1048555 times x and 2
    // at the end make 1048576.
    exact += std::string(AppWebsocketClient::MESSAGE_MAX - exact.size() - 2, 'x') + "\"}";
    ASSERT_EQ(exact.size(), AppWebsocketClient::MESSAGE_MAX);
    // The text in frames of 60000 bytes, as the JSON array of the PBX's command.
    auto parts_of = [](const std::string& text) {
        std::string json = "[";
        for (size_t at = 0; at < text.size(); at += 60000) {
            json += at ? ",\"" : "\"";
            // Escaping comes after the cut, so a full frame still carries 60000 bytes of the
            // message itself. Only the quote is escaped, which is enough for texts without
            // backslashes or control characters. The longest accepted text gives 18 frames, the
            // last of 28576 bytes.
            for (char c : text.substr(at, 60000)) json += c == '"' ? std::string("\\\"") : std::string(1, c);
            json += "\"";
        }
        return json + "]";
    };
    Play([&] {
        ConnectWithPassword(false);
        ASSERT_TRUE(LoggedIn());
        // The cuts fall inside the value of mt and behind a colon, so the JSON can be read only
        // once all three are joined, as {"mt":"Test","src":"f"}.
        ASSERT_TRUE(pbx.Command(R"({"cmd":"fragments","parts":["{\"mt\":\"Te","st\",\"src\":","\"f\"}"]})"));
        EXPECT_TRUE(driver->Await([&] { return user.messages.size() == 1; }));
        ASSERT_TRUE(pbx.Command(R"({"cmd":"fragments","parts":)" + parts_of(exact) + "}"));
        EXPECT_TRUE(driver->Await([&] { return user.messages.size() == 2; }));
        // One byte more: the client closes instead of joining on.
        std::string over = exact;
        // Put in before the closing quote and brace, the extra byte leaves the JSON valid, so that
        // the length of 1048577 is the one reason left to close.
        over.insert(over.size() - 2, "x");
        ASSERT_TRUE(pbx.Command(R"({"cmd":"fragments","parts":)" + parts_of(over) + "}"));
        // The event names the connection and the close code. 1000 is the normal closure of the
        // websocket protocol, so the client ends in an orderly way and does not just drop the
        // socket.
        EXPECT_EQ(pbx.Event("CLOSED 1"), "CLOSED 1 1000");
        EXPECT_TRUE(driver->Await([&] { return user.closed == 1; }));
    });
    EXPECT_EQ(user.messages, (std::vector<std::string>{"Test f", "Big -"}));
}

TEST_F(AppWebsocketClientTest, TheBoundHoldsBeforeTheLoginToo) {
    Play([&] {
        ASSERT_TRUE(pbx.Command(R"({"cmd":"silent","on":true})"));
        ConnectWithPassword(false);
        ASSERT_FALSE(pbx.Event("RECV 1 ").empty());
        std::string parts = "[";
        // 18 frames of 60000 make 1080000 bytes, while 17 would make 1020000 and stay below the
        // bound of 1048576.
        for (int i = 0; i < 18; i++) parts += std::string(i ? "," : "") + "\"" + std::string(60000, 'y') + "\"";
        parts += "]";
        ASSERT_TRUE(pbx.Command(R"({"cmd":"fragments","parts":)" + parts + "}"));
        EXPECT_EQ(pbx.Event("CLOSED 1"), "CLOSED 1 1000");
        EXPECT_TRUE(driver->Await([&] { return user.closed == 1; }));
    });
    EXPECT_TRUE(user.messages.empty());
}

TEST_F(AppWebsocketClientTest, MessagesBeforeTheFirstLoginCloseButAfterAReconnectReachTheUser) {
    client->SetReconnectUnit(30);
    Play([&] {
        // Before any login: the message closes the websocket. Only this first connection is silent:
        // the client may try again before a later command would reach the PBX.
        ASSERT_TRUE(pbx.Command(R"({"cmd":"silent","on":true,"connections":1})"));
        ConnectWithPassword(true);
        ASSERT_FALSE(pbx.Event("RECV 1 ").empty()); // the challenge, left unanswered
        ASSERT_TRUE(pbx.Command(R"({"cmd":"send","text":"{\"mt\":\"Early\"}"})"));
        EXPECT_EQ(pbx.Event("CLOSED 1"), "CLOSED 1 1000");
        // The next attempt logs in.
        EXPECT_EQ(pbx.Event("LOGIN 2"), "LOGIN 2 ok");
        ASSERT_TRUE(LoggedIn());
        // After a drop the user hears from the PBX before the new login.
        ASSERT_TRUE(pbx.Command(R"({"cmd":"silent","on":true})"));
        // The PBX is made silent before it drops, so that connection 3 already finds it so. What
        // lets the early message through this time is the login the client has had before, not the
        // state of the new connection.
        ASSERT_TRUE(pbx.Command(R"({"cmd":"drop"})"));
        ASSERT_FALSE(pbx.Event("RECV 3 ").empty());
        ASSERT_TRUE(pbx.Command(R"({"cmd":"send","text":"{\"mt\":\"Early\",\"src\":\"again\"}"})"));
        EXPECT_TRUE(driver->Await([&] { return user.messages.size() == 1; }));
        CloseClient();
    });
    EXPECT_EQ(user.messages, std::vector<std::string>{"Early again"});
    EXPECT_EQ(user.connects, 1);
}

TEST_F(AppWebsocketClientTest, UnreadableMessagesCloseAndTheirSecretsStayOutOfTheTrace) {
    struct Case {
        const char* text;
        const char* trace;
    };
    // The first text breaks off behind a comma and cannot be decoded; the second is sound JSON
    // without mt. All their secrets begin with the same letters, so one search at the end covers
    // them.
    const Case cases[] = {
        {"{\"mt\":\"X\",\"servicePwd\":\"sec-ret-1\",", "json decode failed buffer:"},
        {"{\"pushPassword\":\"sec-ret-2\",\"pwd\":\"sec-ret-3\"}", "empty mt buffer:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (&c != cases) {
            TearDown();
            user = User();
            SetUp();
        }
        StderrCapture capture;
        Play([&] {
            ConnectWithPassword(false);
            ASSERT_TRUE(LoggedIn());
            std::string escaped;
            for (char ch : std::string(c.text)) {
                if (ch == '"') escaped += '\\';
                escaped += ch;
            }
            ASSERT_TRUE(pbx.Command(R"({"cmd":"send","text":")" + escaped + "\"}"));
            EXPECT_EQ(pbx.Event("CLOSED 1"), "CLOSED 1 1000");
            EXPECT_TRUE(driver->Await([&] { return user.closed == 1; }));
        });
        std::string text = capture.Stop();
        // The trace has to contain the line about the message, or the search for the secrets would
        // succeed merely because nothing was written.
        EXPECT_NE(text.find(c.trace), std::string::npos) << text;
        EXPECT_EQ(text.find("sec-ret"), std::string::npos) << text;
        EXPECT_TRUE(user.messages.empty());
    }
}

// An authenticator outside the client: the test answers its requests with logins computed by the
// Python login helper.
class Authenticator : public IAppWebsocketAuthenticator {
public:
    explicit Authenticator(int* deleted) : deleted(deleted) {}
    // The counter belongs to the test, since the client deletes this object and nothing in it
    // could be read afterwards.
    ~Authenticator() override { ++*deleted; }
    void Attach(UAppWebsocketAuthenticator* u) override { user = u; }
    // Answers nothing itself: the script calls back through user later, so the login stays open in
    // between and the client has to wait for it.
    void GetLogin(const char* app, const char* challenge) override {
        requests.push_back(std::string(app ? app : "") + " " + challenge);
    }
    UAppWebsocketAuthenticator* user = nullptr;
    std::vector<std::string> requests;
    int* deleted;
};

TEST_F(AppWebsocketClientTest, AnExternalAuthenticatorComputesTheLogin) {
    int deleted = 0;
    auto* authenticator = new Authenticator(&deleted); // the client owns it from Connect on
    std::vector<std::string> requests;
    Play([&] {
        ASSERT_TRUE(pbx.Command(R"({"cmd":"challenges","values":["c-77"]})"));
        std::string uri = pbx.Uri();
        driver->OnLoop([&] { client->Connect(uri.c_str(), "app1", authenticator, false); });
        ASSERT_TRUE(driver->Await([&] { return !authenticator->requests.empty(); }));
        // Copied while the authenticator still exists; it is gone by the end of Play, when the
        // expectation reads the list.
        driver->OnLoop([&] { requests = authenticator->requests; });
        // The arguments stand in the order of the digest's fields, with an empty info for the null
        // given to the client below. The password goes to the helper and not to the client, which
        // in this mode gets just the digest and the session key.
        std::string digest = app_login({"digest", "app1", "d.com", "bob", "g-2", "Bob", "", "c-77", PBX_PASSWORD});
        std::string key = app_login({"sessionkey", "c-77", PBX_PASSWORD});
        ASSERT_EQ(digest.size(), 64u);
        driver->OnLoop([&] {
            authenticator->user->AppWebsocketAuthenticatorLogin(authenticator, "d.com", "bob", "g-2", "Bob", "pbx-9",
                                                                "app1", nullptr, digest.c_str(), key.c_str());
        });
        std::string login = pbx.Event("RECV 1 {\"mt\":\"AppLogin\"");
        EXPECT_NE(login.find("\"pbxObj\":\"pbx-9\""), std::string::npos) << login;
        EXPECT_EQ(pbx.Event("LOGIN 1"), "LOGIN 1 ok");
        ASSERT_TRUE(LoggedIn());
        std::string hashed;
        driver->OnLoop([&] {
            char out[80];
            client->Hash("s", "d", out, sizeof(out));
            hashed = out;
        });
        // The hash comes from the client and the cipher text from the helper, both made with the
        // key of this login, so the PBX confirms that the client uses the key it was handed.
        std::string encrypted = app_login({"encrypt", "s", key, "d"});
        ASSERT_TRUE(pbx.Command(R"({"cmd":"verify","seed":"s","data":"d","encrypted":")" + encrypted + R"(","hash":")" +
                                hashed + "\"}"));
        EXPECT_EQ(pbx.Event("VERIFY"), "VERIFY ok");
        CloseClient();
    });
    EXPECT_EQ(requests, std::vector<std::string>{"app1 c-77"}) << "the challenge as given";
    EXPECT_EQ(deleted, 1) << "released without reconnecting";
}

TEST_F(AppWebsocketClientTest, AnAuthenticatorThatCannotLogInEndsTheClient) {
    int deleted = 0;
    auto* authenticator = new Authenticator(&deleted);
    Play([&] {
        std::string uri = pbx.Uri();
        driver->OnLoop([&] { client->Connect(uri.c_str(), "app1", authenticator, false); });
        ASSERT_TRUE(driver->Await([&] { return !authenticator->requests.empty(); }));
        // The error takes the place of the login answer. With no reconnect asked for, the client
        // closes the websocket and reports its own close, so the script needs no CloseClient.
        driver->OnLoop([&] { authenticator->user->AppWebsocketAuthenticatorGetLoginError(authenticator); });
        EXPECT_EQ(pbx.Event("CLOSED 1"), "CLOSED 1 1000");
        EXPECT_TRUE(driver->Await([&] { return user.closed == 1; }));
    });
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(user.connects, 0);
}

} // namespace
