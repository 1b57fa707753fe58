// The app websocket session and its JSON APIs on a websocket the test drives by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/appplatform/app_websocket.h"
#include "client/core/debug.h"
#include "client/core/json.h"
#include "client/core/trace_output.h"
#include "tests/client/appplatform/fake_websocket.h"
#include "tests/support/test_instance_log.h"

namespace {

// A string member of a JSON text, or "(none)".
std::string Field(const std::string& text, const char* name) {
    // The reader takes a plain char pointer, so it gets a terminated copy of its own and the
    // caller's text stays as it is. The result is a std::string, made before that copy goes away.
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    auto json = std::make_unique<json_io>(copy.data());
    if (!json->read()) return "(unreadable)";
    // Two lookups, because callers ask for strings such as mt and for bare values such as the true
    // of ok. "(none)" then means that neither found the member, and "(unreadable)" that the text
    // could not be read as JSON.
    const char* v = json->get_value(0, true, name);
    if (!v) v = json->get_value(0, false, name);
    return v ? v : "(none)";
}

class Session : public AppWebsocket {
public:
    // Without acceptComplete the plug-in has accepted the websocket but not yet handed it over.
    explicit Session(JsonApiContext* context = nullptr, bool sysClient = false, bool acceptComplete = true)
        : AppWebsocket(nullptr, &log, context) {
        // The test keeps a plain pointer while the session takes the websocket over and has it
        // deleted at its close, so a test must not use ws after CloseComplete. sysClient is set
        // before the hand-over, so the session has it from the start.
        ws = new FakeWebsocket(this);
        ws->sysClient = sysClient;
        if (acceptComplete) WebsocketAcceptComplete(ws);
    }

    const char* AppWebsocketPassword() override { return password; }
    const char* AppWebsocketDomainPassword(const char* domain) override {
        return domain && !std::strcmp(domain, "other.example.com") ? "domainpw" : nullptr;
    }
    // strcmp gives 0 for "nobody" alone, so just that user is refused; a challenge without a user
    // is accepted.
    bool AppWebsocketChallenge(const char* user, const char*) override { return !user || std::strcmp(user, "nobody"); }
    void AppWebsocketMessage(json_io& json, uint16_t root, const char* mt, const char* src) override {
        const char* data = json.get_string(root, "data");
        // Records the length of data instead of its text, and 0 when it is missing, so
        // {"mt":"Other","src":"o","data":"abc"} becomes "Other o 3".
        messages.push_back(std::string(mt) + " " + (src ? src : "-") + " " + std::to_string(data ? strlen(data) : 0));
        AppWebsocketMessageComplete();
    }
    void AppWebsocketBinaryMessage(void*, size_t length) override {
        binaries.push_back(length);
        AppWebsocketMessageComplete();
    }
    void AppWebsocketAppInfo(const char* app, json_io& json, uint16_t handle) override {
        json.add_string(handle, "of", app);
    }
    void AppWebsocketServiceInfo(const char*, json_io& json, uint16_t handle) override {
        json.add_string(handle, "service", "test");
    }
    const char* AppWebsocketDeviceApp(const char*) override { return "device"; }
    void AppWebsocketClosed() override { closedReported = true; }
    void AppWebsocketSendResult() override { sendResults++; }

    void Deliver(const std::string& text) { ws->Deliver(text); }
    // As on the wire, the challenge's send result comes before the login that needs it.
    std::string Challenge() {
        // A second call replaces the challenge of the first, so a login has to use the one
        // returned last.
        Deliver(R"({"mt":"AppChallenge"})");
        ws->SendResults();
        return Field(ws->Last(), "challenge");
    }
    // A login with the fields of alice; the digest over the given password and challenge.
    std::string LoginMessage(const std::string& challenge, const char* pw, const std::string& info = "",
                             const char* domain = "example.com") {
        // The digest covers the same values that the text below spells out; change one and not the
        // other and the login fails. The password goes into the digest alone and is not in the
        // message.
        AppLoginFields f{"app", domain, "alice", "g-1", "Alice", info.c_str()};
        char digest[APP_HEX_DIGEST_SIZE];
        app_login_digest(f, challenge.c_str(), pw, digest);
        std::string m = std::string(R"({"mt":"AppLogin","app":"app","domain":")") + domain +
                        R"(","sip":"alice","guid":"g-1","dn":"Alice","digest":")" + digest + "\"";
        if (!info.empty()) m += ",\"info\":" + info;
        return m + "}";
    }
    // A check of the password against the caller's own challenge: the digest over that domain, the
    // message's "domain" member as given (none when null).
    static std::string CheckMessage(const char* pw, const char* digestDomain = "d", const char* sent = "d") {
        // The three user fields are empty and there is no info: a check covers the app, the
        // domain, the challenge and the password. digestDomain and sent differ where a test leaves
        // the domain to the session.
        AppLoginFields f{"a", digestDomain, "", "", "", nullptr};
        char digest[APP_HEX_DIGEST_SIZE];
        app_login_digest(f, "1234", pw, digest);
        std::string m = R"({"mt":"AppCheckLogin","src":"c","app":"a",)";
        if (sent) m += std::string(R"("domain":")") + sent + "\",";
        return m + R"("challenge":"1234","digest":")" + digest + "\"}";
    }
    void Login(const std::string& info = "") {
        lastChallenge = Challenge();
        Deliver(LoginMessage(lastChallenge, "secret", info));
    }

    TestInstanceLog log;
    FakeWebsocket* ws;
    const char* password = "secret";
    std::string lastChallenge;
    std::vector<std::string> messages;
    std::vector<size_t> binaries;
    unsigned sendResults = 0;
    bool closedReported = false;
};

TEST(AppWebsocket, OnlyTheLoginFreeMessagesBeforeLogin) {
    struct Case {
        std::string message;
        bool binary;
    } closing[] = {
        {R"({"mt":"Test","src":"1"})", false},
        {R"({"mt":"AppInfo","src":"1"})", false},
        {R"({"mt":"Anything","api":"RCC"})", false},
        {R"({"src":"1"})", false},
        {"{not json", false},
        {R"(["mt"])", false},
        {"\x01\x02", true},
    };
    // KeepAlive comes first to show a message that is accepted before the login: no answer, and
    // one receive open again. The case after it has to close the websocket without an answer and
    // without reaching the message callbacks. The cases range from well-formed requests to text
    // without mt, broken JSON, an array and binary data.
    for (const Case& c : closing) {
        Session s;
        s.Deliver(R"({"mt":"KeepAlive"})");
        EXPECT_EQ(s.ws->receives, 1u);
        EXPECT_TRUE(s.ws->sent.empty());
        s.ws->Deliver(c.message, !c.binary);
        EXPECT_TRUE(s.ws->closed) << c.message;
        EXPECT_TRUE(s.ws->sent.empty()) << c.message;
        EXPECT_TRUE(s.messages.empty() && s.binaries.empty()) << c.message;
        s.ws->CloseComplete();
        EXPECT_TRUE(s.closedReported);
        EXPECT_EQ(s.Websocket(), nullptr);
    }
}

TEST(AppWebsocket, AWebsocketClosedBeforeItsAcceptCompletedIsDeletedAllTheSame) {
    // the plug-in stopped between the accept and its completion: the close hands the websocket over
    bool deleted = false;
    Session s(nullptr, false, false);
    s.ws->deleted = &deleted;
    s.ws->CloseComplete();
    EXPECT_TRUE(deleted);
    EXPECT_TRUE(s.closedReported);
    EXPECT_EQ(s.Websocket(), nullptr);
}

TEST(AppWebsocket, ChallengeLoginAndCountedReplies) {
    Session s;
    std::string challenge = s.Challenge();
    ASSERT_EQ(challenge.size(), 16u);
    EXPECT_EQ(challenge.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(s.ws->Last(), R"({"mt":"AppChallengeResult","challenge":")" + challenge + "\"}");
    EXPECT_NE(s.Challenge(), challenge) << "each challenge is new";
    // The comparison above has just made a new challenge and the old one no longer counts, so the
    // login has to take the newer one from the last answer.
    challenge = Field(s.ws->Last(), "challenge");
    s.Deliver(s.LoginMessage(challenge, "secret"));
    EXPECT_EQ(s.ws->Last(), R"({"mt":"AppLoginResult","app":"app","ok":true})");
    EXPECT_TRUE(s.Connected());
    // One receive is open after a handled message: 0 would mean that the session has stopped
    // reading, more than 1 that it has started too many.
    EXPECT_EQ(s.ws->receives, 1u);
    char key[APP_HEX_DIGEST_SIZE];
    app_session_key(challenge.c_str(), "secret", key);
    EXPECT_STREQ(s.SessionKey(), key);
    EXPECT_STREQ(s.GetSip(), "alice");
    EXPECT_STREQ(s.GetDomain(), "example.com");
    EXPECT_STREQ(s.GetGuid(), "g-1");
    EXPECT_STREQ(s.GetDn(), "Alice");
    EXPECT_STREQ(s.GetApp(), "app");
    EXPECT_EQ(s.GetLoginInfo(), nullptr);
    EXPECT_STREQ(s.GetForwardedFor(), "198.51.100.7");

    s.Deliver(R"({"mt":"Test","src":"t1"})");
    EXPECT_EQ(s.ws->Last(), R"({"mt":"TestResult","src":"t1"})");
    s.ws->SendResults();
    EXPECT_EQ(s.sendResults, 0u) << "the login's and the test's results are the base's";
    s.Deliver(R"({"mt":"CheckBuild","url":"/x/1/y"})");
    // The kind of answer decides who hears of its send result: the base counts its answers to the
    // login and to Test and keeps their results to itself, while the answer to CheckBuild is
    // reported like a send of the session.
    s.ws->SendResults();
    EXPECT_EQ(s.sendResults, 1u) << "the build check's result reaches the session";
    s.Deliver(R"({"mt":"Other","src":"o","data":"abc"})");
    EXPECT_EQ(s.messages, std::vector<std::string>{"Other o 3"});
    EXPECT_EQ(s.ws->receives, 1u);
    s.ws->CloseComplete();
}

TEST(AppWebsocket, FailedLoginsSpendTheChallengeAndClose) {
    struct Case {
        const char* name;
        std::function<void(Session&)> run;
    } cases[] = {
        {"wrong password",
         [](Session& s) {
             std::string c = s.Challenge();
             s.Deliver(s.LoginMessage(c, "wrong"));
         }},
        {"no challenge", [](Session& s) { s.Deliver(s.LoginMessage("", "secret")); }},
        {"replayed after success",
         [](Session& s) {
             s.Login();
             ASSERT_TRUE(s.Connected());
             s.Deliver(s.LoginMessage(s.lastChallenge, "secret"));
         }},
        {"made for an older challenge",
         [](Session& s) {
             std::string old = s.Challenge();
             s.Challenge();
             s.Deliver(s.LoginMessage(old, "secret"));
         }},
        {"missing guid",
         [](Session& s) {
             s.Challenge();
             s.Deliver(R"({"mt":"AppLogin","app":"app","domain":"d","sip":"a","dn":"A","digest":"00"})");
         }},
        {"missing digest",
         [](Session& s) {
             s.Challenge();
             s.Deliver(R"({"mt":"AppLogin","app":"app","domain":"d","sip":"a","guid":"g","dn":"A"})");
         }},
    };
    // Every failure is answered first, with an AppLoginResult that lacks ok, and the websocket is
    // closed. This holds for the replay too: its digest was right once, but the successful login
    // used the challenge up.
    for (const Case& c : cases) {
        Session s;
        c.run(s);
        EXPECT_TRUE(s.ws->closed) << c.name;
        EXPECT_EQ(Field(s.ws->Last(), "mt"), "AppLoginResult") << c.name;
        EXPECT_EQ(Field(s.ws->Last(), "ok"), "(none)") << c.name;
        s.ws->CloseComplete();
    }
    // the challenge is spent by a failure: the right digest for it fails afterwards
    Session s;
    std::string c = s.Challenge();
    s.Deliver(Session::CheckMessage("secret")); // a check that verifies keeps the challenge
    s.Deliver(s.LoginMessage(c, "wrong"));
    ASSERT_TRUE(s.ws->closed);
    // Puts the fake back as if the connection were still open with a receive waiting. The session
    // itself is unchanged, so the right digest now fails because the challenge is gone and not
    // because nothing is read.
    s.ws->closed = false;
    s.ws->receives = 1;
    s.Deliver(s.LoginMessage(c, "secret"));
    EXPECT_TRUE(s.ws->closed);
    EXPECT_FALSE(s.Connected());
    s.ws->CloseComplete();
}

TEST(AppWebsocket, DomainPasswordAndSystemClients) {
    Session s;
    std::string c = s.Challenge();
    // For this domain the session knows two passwords, "secret" and "domainpw". The digest fits
    // the second, and the key below has to be made from that one too, or the two sides would
    // encrypt with different keys.
    s.Deliver(s.LoginMessage(c, "domainpw", "", "other.example.com"));
    EXPECT_TRUE(s.Connected());
    char key[APP_HEX_DIGEST_SIZE];
    app_session_key(c.c_str(), "domainpw", key);
    EXPECT_STREQ(s.SessionKey(), key) << "the key comes from the password that verified";
    s.ws->CloseComplete();

    // The sysClient mark of the websocket does two things: the challenge answer carries it, and a
    // digest over the empty password is accepted although this session's password is still
    // "secret".
    Session sys(nullptr, true);
    sys.Deliver(R"({"mt":"AppChallenge"})");
    c = Field(sys.ws->Last(), "challenge");
    EXPECT_EQ(sys.ws->Last(), R"({"mt":"AppChallengeResult","sysClient":true,"challenge":")" + c + "\"}");
    sys.Deliver(sys.LoginMessage(c, ""));
    EXPECT_TRUE(sys.Connected()) << "a system client logs in with the empty password";
    sys.ws->CloseComplete();
}

TEST(AppWebsocket, RefusedChallengeIsDropped) {
    Session s;
    s.Deliver(R"({"mt":"AppChallenge","user":"nobody"})");
    // No answer, no close and no new receive: the refusal stops the exchange where it stands, and
    // the websocket rests until it is closed from outside.
    EXPECT_TRUE(s.ws->sent.empty());
    EXPECT_EQ(s.ws->receives, 0u) << "the session owns the further course";
    EXPECT_FALSE(s.ws->closed);
    s.ws->CloseComplete();
}

TEST(AppWebsocket, InfoChangesTheDigestAndAllowsAppInformation) {
    struct Case {
        std::string info;
        bool allowed;
    } cases[] = {
        {R"({"appobj":"alice~work","n":1})", true},
        {R"({"appobj":"alice"})", true},
        {R"({"appobj":"alicex~work"})", false},
        {R"({"appobj":"alic"})", false},
        {R"({"n":1})", false},
        {"", false},
    };
    // The login is alice, so appobj has to be that whole name, alone or followed by "~":
    // "alice~work" passes, "alicex~work" goes on with another letter and "alic" ends too soon.
    // Without appobj or without info the login still succeeds, and just these requests are
    // refused.
    for (const Case& c : cases) {
        Session s;
        s.Login(c.info);
        ASSERT_TRUE(s.Connected()) << c.info;
        if (!c.info.empty()) {
            EXPECT_STREQ(s.GetLoginInfo(), c.info.c_str());
        }
        s.Deliver(R"({"mt":"AppInfo","src":"i"})");
        if (c.allowed) {
            EXPECT_EQ(
                s.ws->Last(),
                R"({"mt":"AppInfoResult","src":"i","app":"app","info":{"of":"app"},"serviceInfo":{"service":"test"},"deviceapp":"device"})")
                << c.info;
        } else {
            EXPECT_EQ(s.ws->Last(),
                      R"({"mt":"AppInfoResult","src":"i","error":true,"errorText":"not allowed on this connection"})")
                << c.info;
        }
        s.ws->SendResults();
        // All results so far are in, so a difference afterwards comes from the answer to PbxInfo
        // alone: a refusal is the base's own send, and its result must not be reported.
        unsigned before = s.sendResults;
        s.Deliver(R"({"mt":"PbxInfo","src":"p"})");
        s.ws->SendResults();
        if (c.allowed) {
            EXPECT_EQ(s.messages, std::vector<std::string>{"PbxInfo p 0"});
        } else {
            EXPECT_EQ(Field(s.ws->Last(), "errorText"), "not allowed on this connection");
            EXPECT_EQ(s.sendResults, before) << "the error reply is counted";
        }
        s.ws->CloseComplete();
    }
    // the info text is in the digest: a digest without it fails
    Session s;
    std::string ch = s.Challenge();
    std::string m = s.LoginMessage(ch, "secret");
    // Goes in front of the closing brace, so the message is sound JSON with an info that its
    // digest does not cover.
    m.insert(m.size() - 1, R"(,"info":{"appobj":"alice"})");
    s.Deliver(m);
    EXPECT_FALSE(s.Connected());
    s.ws->CloseComplete();
}

TEST(AppWebsocket, AppInfoNeedsAnAppName) {
    Session s;
    s.Login(R"({"appobj":"alice"})");
    s.Deliver(R"({"mt":"AppInfo","app":"other","src":"i"})");
    EXPECT_EQ(Field(s.ws->Last(), "app"), "other");
    // a new challenge forgets the login's app: without one in the message nothing is answered
    s.Challenge();
    size_t sent = s.ws->sent.size();
    s.Deliver(R"({"mt":"AppInfo","src":"i"})");
    EXPECT_EQ(s.ws->sent.size(), sent);
    EXPECT_EQ(s.ws->receives, 1u);
    EXPECT_TRUE(s.Connected()) << "a later challenge keeps the connection";
    s.ws->CloseComplete();
}

TEST(AppWebsocket, CheckBuild) {
    struct Case {
        const char* url;
        const char* rewritten; // null: no "url" in the answer
    } cases[] = {
        {"/app/1611052/x.htm?q", "/app/1611053/x.htm?q"},
        {"/app/1611052/index.htm?a=/b/c", "/app/1611053/index.htm?a=/b/c"},
        {"https://h/a/9/x", "https://h/a/1611053/x"},
        {"/app/1611053/x.htm?q", nullptr},
        {"/app/abc/x.htm", nullptr},
        {"/x.htm", nullptr},
        {"/1611052/x.htm", nullptr},
        {"", nullptr},
    };
    // No login is made, as CheckBuild is one of the requests answered before it. One session
    // serves all cases, so none of them may close the websocket.
    Session s;
    // What gets rewritten is the number in the folder right before the page name, and only if
    // another folder stands before it: "/1611052/x.htm" is left alone. Slashes behind the "?" do
    // not count, so in "/app/1611052/index.htm?a=/b/c" the page is index.htm. A number that
    // already matches gives an answer without url, as does a folder that is not a number.
    for (const Case& c : cases) {
        s.Deliver(std::string(R"({"mt":"CheckBuild","url":")") + c.url + "\"}");
        EXPECT_EQ(Field(s.ws->Last(), "url"), c.rewritten ? c.rewritten : "(none)") << c.url;
        EXPECT_EQ(Field(s.ws->Last(), "mt"), "CheckBuildResult");
    }
    s.Deliver(R"({"mt":"CheckBuild"})");
    EXPECT_EQ(s.ws->Last(), R"({"mt":"CheckBuildResult"})");
    s.ws->CloseComplete();
}

TEST(AppWebsocket, FragmentsAreJoinedUpToTheBound) {
    Session s;
    s.Login();
    // The first cut lies inside the member name src and the second inside the data, whose halves
    // "abc" and "def" give the recorded 6. The last argument says whether more fragments follow.
    s.ws->Deliver(R"({"mt":"Joined","sr)", true, true);
    s.ws->Deliver(R"(c":"f","data":"abc)", true, true);
    s.ws->Deliver(R"(def"})", true, false);
    EXPECT_EQ(s.messages, std::vector<std::string>{"Joined f 6"});

    // exactly the bound passes, one byte more closes
    std::string piece(APP_WEBSOCKET_MAX_MESSAGE / 4, 'x');
    for (int i = 0; i < 3; i++) s.ws->Deliver(piece, false, true);
    s.ws->Deliver(piece, false, false);
    EXPECT_EQ(s.binaries, std::vector<size_t>{APP_WEBSOCKET_MAX_MESSAGE});
    EXPECT_FALSE(s.ws->closed);
    // The count has to start again from 0 here, after the finished message above. Four quarters
    // with more to follow fill the bound, and the single "y" is the byte too many.
    for (int i = 0; i < 4; i++) s.ws->Deliver(piece, false, true);
    s.ws->Deliver("y", false, false);
    EXPECT_TRUE(s.ws->closed);
    EXPECT_EQ(s.binaries.size(), 1u);
    s.ws->CloseComplete();

    // the bound holds before the login too
    Session early;
    // Five quarters, all marked as having more to follow, so the message never ends: the session
    // has to close while it is still collecting.
    for (int i = 0; i < 5; i++) early.ws->Deliver(piece, true, true);
    EXPECT_TRUE(early.ws->closed);
    early.ws->CloseComplete();
}

// A check confirms a digest over a challenge of the caller's choice: it has the limits of a login,
// so a digest that does not verify ends the connection (and spends the login's challenge) and every
// guess costs a new connection; one that verifies is answered and the session reads on.
TEST(AppWebsocket, CheckLogin) {
    struct Case {
        const char* name;
        bool loggedIn;
        std::string message;
        bool ok;
    };
    // The second argument of CheckMessage goes into the digest and the third into the message.
    // With an empty domain in the message, a digest over example.com still fits after a login with
    // that domain; with no domain and no login the check fails.
    const Case cases[] = {
        {"right password", false, Session::CheckMessage("secret"), true},
        {"wrong password", false, Session::CheckMessage("other"), false},
        {"no domain and no login", false, Session::CheckMessage("secret", "", nullptr), false},
        {"the login's domain stands in", true, Session::CheckMessage("secret", "example.com", ""), true},
        {"wrong password after the login", true, Session::CheckMessage("other"), false},
        {"fields missing", false, R"({"mt":"AppCheckLogin","src":"c"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        if (c.loggedIn) {
            s.Login();
            ASSERT_TRUE(s.Connected());
        }
        // a new challenge would forget the login's fields
        std::string challenge = c.loggedIn ? std::string() : s.Challenge();
        s.Deliver(c.message);
        EXPECT_EQ(Field(s.ws->Last(), "mt"), "AppCheckLoginResult");
        EXPECT_EQ(Field(s.ws->Last(), "src"), "c");
        EXPECT_EQ(Field(s.ws->Last(), "ok"), c.ok ? "true" : "(none)");
        EXPECT_EQ(s.ws->closed, !c.ok);
        EXPECT_EQ(s.ws->receives, c.ok ? 1u : 0u);
        if (c.ok) {
            // the next guess is read on the same connection only after a right one
            s.Deliver(Session::CheckMessage("secret"));
            EXPECT_EQ(Field(s.ws->Last(), "ok"), "true");
            EXPECT_FALSE(s.ws->closed);
        } else if (!c.loggedIn) {
            // nor does the failed check leave the challenge for a login on another try
            s.ws->closed = false;
            s.ws->receives = 1;
            s.Deliver(s.LoginMessage(challenge, "secret"));
            EXPECT_TRUE(s.ws->closed);
            EXPECT_EQ(Field(s.ws->Last(), "ok"), "(none)");
        }
        s.ws->CloseComplete();
    }
}

TEST(AppWebsocket, CiphersUseTheSessionKey) {
    Session s;
    s.Login();
    char hex[64], back[32], hash[65];
    // Two hex digits for a byte and a closing zero: "hello" needs 2 * 5 + 1 = 11, the exact size
    // given here, and its decryption below needs 5 + 1 = 6. The death checks further down give one
    // less than needed: 10, 5 and 64.
    s.AppWebsocketEncrypt("seed", "hello", hex, 11);
    EXPECT_EQ(strlen(hex), 10u);
    char expected[64];
    ASSERT_TRUE(app_encrypt("seed", s.SessionKey(), "hello", expected, sizeof(expected)));
    EXPECT_STREQ(hex, expected);
    s.AppWebsocketDecrypt("seed", hex, back, 6);
    EXPECT_STREQ(back, "hello");
    s.AppWebsocketHash("seed", "data", hash, sizeof(hash));
    EXPECT_EQ(strlen(hash), 64u);
    // The process ends on a buffer that is too small instead of cutting the text short.
    // EXPECT_DEATH runs the call in a child process, so the session here lives on and can be
    // closed below.
    EXPECT_DEATH(s.AppWebsocketEncrypt("seed", "hello", hex, 10), "AppWebsocketEncrypt - output buffer too small");
    EXPECT_DEATH(s.AppWebsocketDecrypt("seed", hex, back, 5), "AppWebsocketDecrypt - output buffer too small");
    EXPECT_DEATH(s.AppWebsocketHash("seed", "data", hash, 64), "output buffer too small");
    s.ws->CloseComplete();
}

std::vector<std::string> traced;
void keep_line(const char* text) {
    traced.push_back(text ? text : "");
}
void keep_formatted(const char* format, va_list args) {
    char line[8192];
    std::vsnprintf(line, sizeof(line), format, args);
    traced.push_back(line);
}

TEST(AppWebsocket, TracedMessagesHaveTheirSecretsMasked) {
    Debug::GetInstance();
    // Static, because trace_set_writer gets its address and the trace goes on using it until the
    // writer is set back to null.
    static const TraceWriter writer{keep_line, keep_formatted};
    trace_set_writer(&writer);
    traced.clear();
    {
        Session s;
        s.log.logFlags = LOG_APP_WEBSOCKET;
        s.Login();
        s.Deliver(R"({"mt":"Config","pwd":"hunter2","servicePwd":"s3cret","pushPassword":"pp-secret","n":"visible"})");
        s.ws->CloseComplete();
    }
    trace_set_writer(nullptr);
    std::string all;
    for (const std::string& line : traced) all += line + "\n";
    EXPECT_NE(all.find("::AppWebsocketRecvResult {\"mt\":\"Config\""), std::string::npos) << all;
    // The harmless member must still be there, or the search for the secrets would also pass if
    // the content of the message were left out of the trace.
    EXPECT_NE(all.find("visible"), std::string::npos);
    for (const char* secret : {"hunter2", "s3cret", "pp-secret"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

// ---- JSON APIs -------------------------------------------------------------------------------------------

class Api : public JsonApi {
public:
    Api(const char* name, std::vector<std::string>* events) : name(name), events(events) {}
    const char* Name() override { return name; }
    void Message(json_io& json, uint16_t base, const char* mt, const char* src) override {
        const char* tag = json.get_string(base, "tag");
        events->push_back(std::string(name) + ":" + mt + ":" + (src ? src : "-") + ":" + (tag ? tag : "-"));
        connection->JsonApiMessageComplete();
    }
    void JsonApiSendResult() override { events->push_back(std::string(name) + " result"); }
    void JsonApiConnectionClosed() override { events->push_back(std::string(name) + " closed"); }
    void Send(const char* mt) {
        std::string text = std::string(R"({"mt":")") + mt + "\"}";
        // Passing itself as the sender lets the session count the send for this API, so the result
        // comes back here and not to the session.
        connection->JsonApiMessageSendText(text.c_str(), this);
    }
    const char* name;
    std::vector<std::string>* events;
    IJsonApiConnection* connection = nullptr;
};

class Provider : public UJsonApiContext {
public:
    Provider(const char* name, std::vector<std::string>* events) : name(name), events(events) {}
    JsonApi* JsonApiRequested(IJsonApiConnection* connection) override {
        events->push_back(std::string("create ") + name);
        made.push_back(std::make_unique<Api>(name, events));
        // The connection is set before registering, so the API can complete its first message as
        // soon as it comes. The provider keeps ownership and the session only uses the pointer, so
        // the provider has to outlive the session.
        made.back()->connection = connection;
        connection->RegisterJsonApi(made.back().get());
        return made.back().get();
    }
    const char* JsonApiName() override { return name; }
    const char* name;
    std::vector<std::string>* events;
    std::vector<std::unique_ptr<Api>> made;
};

TEST(JsonApi, MadeOnDemandAndGivenItsFirstMessage) {
    std::vector<std::string> events;
    Provider other("Other", &events), rcc("RCC", &events), denied("Denied", &events);
    JsonApiContext context;
    context.AddJsonApi(&other);
    context.AddJsonApi(&rcc);
    context.AddJsonApi(&denied);
    struct Limited : Session {
        using Session::Session;
        bool AppWebsocketApiPermitted(const char* api) override { return std::strcmp(api, "Denied") != 0; }
    };
    {
        Limited s(&context);
        s.Login();
        // The first message makes the API and is then given to it, and the second finds it already
        // there: one "create RCC" for two messages. Denied has a provider but is refused by the
        // session before anything is made, and Unknown has none.
        s.Deliver(R"({"mt":"UserCall","api":"RCC","src":"1","tag":"first"})");
        s.Deliver(R"({"mt":"UserClear","api":"RCC","tag":"second"})");
        s.Deliver(R"({"mt":"X","api":"Denied"})");
        s.Deliver(R"({"mt":"X","api":"Unknown"})");
        EXPECT_EQ(s.ws->receives, 1u) << "dropped messages start the next receive";
        EXPECT_EQ(events, (std::vector<std::string>{"create RCC", "RCC:UserCall:1:first", "RCC:UserClear:-:second"}));
        EXPECT_TRUE(s.messages.empty());
        s.ws->CloseComplete();
    }
    EXPECT_EQ(events.back(), "RCC closed");
}

TEST(JsonApi, UnknownSourceFallsBackToTheName) {
    std::vector<std::string> events;
    Api own("RCC", &events), plain("RCC", &events);
    Session s;
    own.connection = plain.connection = &s;
    s.Login();
    s.RegisterJsonApi(&own, true);
    EXPECT_STREQ(own.Source(), "src.0");
    s.RegisterJsonApi(&own, true);
    EXPECT_STREQ(own.Source(), "src.1") << "each registration takes the counter's next value";
    s.RegisterJsonApi(&plain);
    EXPECT_EQ(plain.Source(), nullptr);
    // src.1 is the current source of own and matches directly. src.0 was replaced by the second
    // registration and the third message has no src, so those two go by the name, and none of the
    // three is dropped.
    s.Deliver(R"({"mt":"A","api":"RCC","src":"src.1"})");
    s.Deliver(R"({"mt":"B","api":"RCC","src":"src.0"})");
    s.Deliver(R"({"mt":"C","api":"RCC"})");
    EXPECT_EQ(events, (std::vector<std::string>{"RCC:A:src.1:-", "RCC:B:src.0:-", "RCC:C:-:-"}));
    // The API registered with a source is handed back, the one without gives null. Both are then
    // off the list, and message D with the former source is dropped.
    EXPECT_EQ(&own, s.UnRegisterJsonApi(&own));
    EXPECT_EQ(own.Source(), nullptr);
    EXPECT_EQ(s.UnRegisterJsonApi(&plain), nullptr);
    events.clear();
    s.Deliver(R"({"mt":"D","api":"RCC","src":"src.1"})");
    EXPECT_TRUE(events.empty());
    s.ws->CloseComplete();
}

TEST(JsonApi, SendResultsInListOrder) {
    std::vector<std::string> events;
    auto a = std::make_unique<Api>("A", &events);
    auto b = std::make_unique<Api>("B", &events);
    Api idle("Idle", &events);
    {
        Session s;
        a->connection = b->connection = idle.connection = &s;
        s.Login();
        // Takes in the login's own result, so that the five results below belong to the five sends
        // of this test.
        s.ws->SendResults();
        s.RegisterJsonApi(&idle);
        s.RegisterJsonApi(b.get());
        s.RegisterJsonApi(a.get());
        a->Send("a1");
        b->Send("b1");
        a->Send("a2");
        s.JsonApiMessageSendText(R"({"mt":"counted"})", nullptr);
        s.AppWebsocketMessageSend(R"({"mt":"own"})");
        EXPECT_EQ(a->SendsOutstanding(), 2u);
        EXPECT_EQ(b->SendsOutstanding(), 1u);
        // A result does not say which send it belongs to, so the first API in the list that still
        // waits gets it. A was registered last and stands before B, hence both of its results come
        // first, though the sends went a1, b1, a2. Idle waits for nothing and is passed over. The
        // remaining two results fall to the base's count and to the session.
        for (int i = 0; i < 5; i++) s.ws->SendResult();
        EXPECT_EQ(events, (std::vector<std::string>{"A result", "A result", "B result"}));
        EXPECT_EQ(s.sendResults, 1u) << "one result was the session's own, one counted by the base";

        // at the end every API hears the results it still waits for, then the close, once each
        events.clear();
        a->Send("a3");
        // B is already registered; doing it again must not list it twice, or it would hear of the
        // close twice.
        s.RegisterJsonApi(b.get(), true);
        b->Send("b2");
        s.ws->CloseComplete();
    }
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"A closed", "A result", "B closed", "B result", "Idle closed"}));
    // detached: deleting them touches no session
    a.reset();
    b.reset();
}

TEST(JsonApi, AnApiDeletedWhileAttachedDetachesItself) {
    std::vector<std::string> events;
    Session s;
    s.Login();
    {
        Api gone("Gone", &events);
        gone.connection = &s;
        // Each block ends with the API destroyed while the session goes on, once registered with a
        // source and once without, since a message can find it by either. The message afterwards
        // names both; an entry left in the list would point to a dead object.
        s.RegisterJsonApi(&gone, true);
    }
    {
        Api gone("Gone", &events);
        gone.connection = &s;
        s.RegisterJsonApi(&gone);
    }
    s.Deliver(R"({"mt":"X","api":"Gone","src":"src.0"})");
    EXPECT_TRUE(events.empty());
    s.ws->CloseComplete();
}

} // namespace
