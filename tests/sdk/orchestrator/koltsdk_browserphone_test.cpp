// The service program with browser softphones: websocket softphones played by Python websocket clients,
// REST softphones by HTTP requests of the test, the headsets through the simulator's control socket and
// the desktop application's view through the UI websocket. In a network namespace of its own when one
// can be had, so other runs on the machine keep off the fixed ports.

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sdk/orchestrator/service_process.h"
#include "tests/sdk/orchestrator/settings_test_support.h"
#include "tests/support/netns.h"
#include "tests/support/sim_control.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_limit.h"
#include "tests/support/wss_peer.h"

namespace {

using namespace std::chrono_literals;
using kolt_test::SimControl;
using Rows = std::vector<std::vector<std::string>>;
using Object = Poco::JSON::Object::Ptr;

// Start passes the service no port for either listener, so the test has to know both numbers.
// Changing one here only moves the test's clients, not the service.
constexpr int kWS = 41083;
constexpr int kHTTP = 41081;

// Gives null for text that is not JSON and also for valid JSON whose top level is not an object,
// since extract throws on an array or a bare value. Callers test the pointer instead of catching.
Object Parse(const std::string& text) {
    try {
        return Poco::JSON::Parser().parse(text).extract<Object>();
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Nothing is escaped: fields must already be JSON members, without braces or a leading comma.
// Request("CallEnded", R"("CallID":"c1")") gives
// {"Event":"CallEnded","EventType":"Request","CallID":"c1"}.
std::string Request(const std::string& event, const std::string& fields = "") {
    return R"({"Event":")" + event + R"(","EventType":"Request")" + (fields.empty() ? "" : "," + fields) + "}";
}

// One websocket softphone: every message it receives is read as JSON; Next skips to the event it waits for.
class WebPhone {
public:
    // Takes the peer's first event. Anything but OPEN leaves the phone closed, and LogIn then
    // fails at once instead of waiting for a greeting.
    explicit WebPhone(int port = kWS) : m_peer({"--plain", "--port", std::to_string(port)}) {
        m_open = m_peer.Event() == "OPEN";
    }
    bool Open() const { return m_open; }

    // The next message whose "Event" is event (and "EventType" type when given); null when none came in time.
    Object Next(const std::string& event, const std::string& type = "",
                std::chrono::milliseconds timeout = kolt_test::kWaitLimit) {
        // The deadline is fixed once and each Receive gets only what is left of it, so a stream of
        // unrelated messages cannot stretch the wait.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return nullptr;
            auto text = m_peer.Receive(left);
            if (!text) return nullptr;
            // Stored before filtering, so Seen also shows skipped and unparsable messages when a
            // test fails.
            m_seen.push_back(*text);
            Object object = Parse(*text);
            // A skipped message is consumed: a later Next will not find it. Waits must therefore
            // follow the order in which messages arrive.
            if (!object || object->optValue<std::string>("Event", "") != event) continue;
            if (!type.empty() && object->optValue<std::string>("EventType", "") != type) continue;
            // The raw text of the match is kept so a test can check the whole message, such as its
            // number of members.
            m_last = *text;
            return object;
        }
    }
    // Sends a request and returns the return code of its acknowledgement; -1 when none came.
    int Ask(const std::string& event, const std::string& fields = "") {
        // An acknowledgement carries the same Event as its request, so the type filter is what
        // tells them apart. An InCallAccepted notification from a button press, for instance, is
        // not taken for the answer to the phone's own InCallAccepted. An acknowledgement without a
        // ReturnCode also counts as -1.
        m_peer.Send(Request(event, fields));
        Object ack = Next(event, "Acknowledgement");
        return ack ? ack->optValue<int>("ReturnCode", -1) : -1;
    }
    void Send(const std::string& text) { m_peer.Send(text); }
    std::string Close() { return m_peer.Close(); }
    const std::string& Last() const { return m_last; }
    std::string Seen() const {
        std::string all;
        for (const auto& text : m_seen) all += text + "\n";
        return all;
    }

    // Connected, named and logged in.
    bool LogIn(const std::string& name, const std::string& version) {
        // The order is part of the protocol played here: the greeting is read first, then the
        // connection is named, and SPLoggedIn is sent only if that was acknowledged with 0.
        if (!m_open || !Next("SocketConnected")) return false;
        const int established =
            Ask("EstablishConnection", R"("ProtocolVersion":")" + version + R"(","SPName":")" + name +
                                           R"(","RedialSupport":"Yes","OffHookSupport":"Yes",)"
                                           R"("MuteSupport":"Yes")");
        return established == 0 && Ask("SPLoggedIn") == 0;
    }

private:
    kolt_test::WssPeer m_peer;
    bool m_open = false;
    std::vector<std::string> m_seen;
    std::string m_last;
};

// One REST softphone's requests: status and body of each.
class RestPhone {
public:
    // Resources are appended as they stand, so each needs its leading slash: "/call" for Restphone
    // becomes /holmgardia/callcontroller/Restphone/call, and an empty resource addresses the
    // softphone itself.
    explicit RestPhone(std::string name) : m_base("/holmgardia/callcontroller/" + std::move(name)) {}
    std::pair<int, std::string> Send(const std::string& method, const std::string& resource,
                                     const std::string& body = "") {
        // A refused connection or a timeout becomes status -1 with the exception's text as body,
        // so it shows up as a failed comparison in the test rather than as an escaped exception.
        try {
            // Each request opens its own session, so no connection state carries over from one
            // request to the next.
            Poco::Net::HTTPClientSession session("127.0.0.1", kHTTP);
            session.setTimeout(Poco::Timespan(10, 0));
            Poco::Net::HTTPRequest request(method, m_base + resource, Poco::Net::HTTPMessage::HTTP_1_1);
            if (!body.empty()) {
                request.setContentType("application/json");
                // The length is in bytes and has to be set before sendRequest, which writes the
                // headers out.
                request.setContentLength(static_cast<std::streamsize>(body.size()));
            }
            std::ostream& out = session.sendRequest(request);
            out << body;
            Poco::Net::HTTPResponse response;
            std::istream& in = session.receiveResponse(response);
            std::string text;
            Poco::StreamCopier::copyToString(in, text);
            return {static_cast<int>(response.getStatus()), text};
        } catch (const std::exception& e) {
            return {-1, e.what()};
        }
    }
    // The events of the next polls until one named event comes; null when none within the polls.
    Object PollFor(const std::string& event, int polls = 50) {
        // With the default of 50 polls the pauses alone add up to 2.5 s. A status other than 200
        // or a body that is no object ends the search at once, while an answer without a
        // CallEvents array counts as an empty poll.
        for (int i = 0; i < polls; ++i) {
            auto [status, body] = Send("GET", "/callevents");
            Object answer = Parse(body);
            if (status != 200 || !answer) return nullptr;
            auto events = answer->getArray("CallEvents");
            for (size_t n = 0; events && n < events->size(); ++n) {
                Object item = events->getObject(static_cast<unsigned>(n));
                if (item && item->optValue<std::string>("Event", "") == event) return item;
            }
            std::this_thread::sleep_for(50ms); // the softphone's own polling pace
        }
        return nullptr;
    }

private:
    std::string m_base;
};

class KoltsdkBrowserPhoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Having no namespace is not a failure: the test runs on the shared loopback, and this
        // note explains a port clash should one follow.
        if (!netns.Ok()) std::cerr << "on the machine's loopback: " << netns.Why() << "\n";
        root.makeDataFolder();
    }
    void TearDown() override {
        // Tests that never got as far as launching the service have nothing to stop.
        if (!service) return;
        ::kill(service->pid(), SIGTERM);
        // WIFEXITED is false for a process killed by the signal, so every test also checks that
        // the service handles SIGTERM and ends with status 0.
        int exit = service->WaitForExit();
        EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << exit << "\n" << service->output();
        EXPECT_EQ(service->output().find("terminate called"), std::string::npos) << service->output();
    }

    void Start(const std::string& defaultSoftphone = "") {
        // The settings have to be on disk before the launch below. Without a default softphone the
        // DefaultSPID element is left out altogether rather than written empty.
        settings_test::WriteFile(root.dataFile("config.dat"),
                                 "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<PaVikSFSDK>\n"
                                 "    <LogLevel>Debug</LogLevel>\n" +
                                     (defaultSoftphone.empty()
                                          ? std::string()
                                          : "    <DefaultSPID>" + defaultSoftphone + "</DefaultSPID>\n") +
                                     "</PaVikSFSDK>\n");
        service = std::make_unique<service_test::ServiceProcess>(std::vector<std::string>{});
        ASSERT_GT(service->pid(), 0);
        // Both lines are needed before going on: the control socket must be serving before
        // SimControl connects, and the UI listener must be up before Ask opens its websocket.
        ASSERT_TRUE(service->WaitForOutput({"Simulator control socket serving " + socketPath, "UI Listener started"}))
            << service->output();
        control = std::make_unique<SimControl>(socketPath);
        ASSERT_TRUE(control->Connected());
    }

    Rows List(const std::string& command) {
        // The idle round trip comes first so that work still under way in the service is finished
        // before the list is read. Without it a test could read the list too early.
        EXPECT_EQ(control->Send("idle"), "ok");
        auto rows = SimControl::Rows(control->Send(command));
        EXPECT_TRUE(rows) << command;
        return rows.value_or(Rows{});
    }
    // The recorded calls of one operation for one softphone, as their arguments.
    Rows Recorded(const std::string& softphone, const std::string& operation) {
        // A row holds the softphone, one more leading field and then the arguments. Dropping the
        // first two turns a recorded SendActiveCallEvent for c1 into {"c1"}. A call without
        // arguments leaves an empty row, so size() still counts calls.
        Rows calls;
        for (const auto& row : List("recorded " + operation))
            if (row.size() >= 2 && row[0] == softphone) calls.emplace_back(row.begin() + 2, row.end());
        return calls;
    }

    // The desktop application's answer to one request, skipping the notifications before it.
    std::string Ask(const std::string& cmd, const std::string& data = "{}") {
        // The UI connection is opened on first use, when the service is already up, and then kept
        // for the rest of the test.
        if (!ui) {
            ui =
                std::make_unique<kolt_test::WssPeer>(std::vector<std::string>{"--ca", root.dataFile("cert/local.crt")});
            EXPECT_EQ(ui->Event(), "OPEN");
        }
        ui->Send(R"({"cmd":")" + cmd + R"(","data":)" + data + R"(,"timestamp":"1","type":"request","version":"2.0"})");
        // The answer is recognised only by its type, not by its command, so requests must go one
        // at a time. After 20 messages without a response the result is empty.
        for (int i = 0; i < 20; ++i) {
            auto message = ui->Receive();
            if (!message) return "";
            if (message->find("\"type\":\"response\"") != std::string::npos) return *message;
        }
        return "";
    }
    // "in" when the desktop application's list of connected softphones holds the softphone, else "out"
    // ("" when no answer came).
    std::string ShownAs(const std::string& name) {
        // Ask's empty string does not parse, so a lost answer ends up as "", which matches neither
        // state and lets WaitShownAs try again.
        Object answer = Parse(Ask("getAvailableSPDetails"));
        if (!answer) return "";
        std::ostringstream text;
        answer->stringify(text);
        lastList = text.str();
        auto data = answer->getObject("data");
        // A missing data object or ConnSP array is treated as an empty list, hence "out".
        auto list = data ? data->getArray("ConnSP") : nullptr;
        for (size_t i = 0; list && i < list->size(); ++i) {
            Object entry = list->getObject(static_cast<unsigned>(i));
            if (entry && entry->optValue<std::string>("SPName", "") == name) return "in";
        }
        return "out";
    }
    // Waits until the list shows the softphone so.
    bool WaitShownAs(const std::string& name, const std::string& state) {
        // Polled because the list need not have changed yet when a login, logout or close returns.
        // 100 tries with 50 ms between them make 5 s of pauses, plus the time the answers take.
        for (int i = 0; i < 100; ++i) {
            if (ShownAs(name) == state) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Declaration order matters: socketPath is built from root, and controlEnv from socketPath.
    // Destruction runs in reverse, so the clients and the service go before the environment, the
    // folder and the namespace.
    NetNs netns;
    settings_test::TempRoot root;
    const std::string socketPath = root.root() + "/simulator.sock";
    kolt_test::ScopedEnv controlEnv{"KOLT_SIMULATOR_CONTROL", socketPath};
    // One headset for every test. Its second field is what the redial and off-hook requests carry
    // as HeadsetPath.
    kolt_test::ScopedEnv headsets{"KOLT_SIMULATED_HEADSETS", "hs-1,Evolve 75,0x1395,0x0001"};
    std::unique_ptr<service_test::ServiceProcess> service;
    std::unique_ptr<SimControl> control;
    std::unique_ptr<kolt_test::WssPeer> ui;
    std::string lastList;
};

// The same button press is played to a softphone of protocol 2.0 and one of 1.0. The first has to
// confirm the answer before the library hears of it; for the second the library is told without a
// reply.
TEST_F(KoltsdkBrowserPhoneTest, AnAnswerReachesTheLibraryFromTheSoftphoneOrFromALegacyListenerAtOnce) {
    Start();
    WebPhone modern;
    ASSERT_TRUE(modern.LogIn("Webphone", "2.0")) << modern.Seen() << service->output();
    EXPECT_EQ(Recorded("Webphone", "SendLoginEvent").size(), 1u) << service->output();
    ASSERT_EQ(modern.Ask("IncomingCall", R"("CallID":"c1")"), 0);
    EXPECT_EQ(List("calls"), (Rows{{"Webphone", "c1", "Ringing"}}));

    ASSERT_EQ(control->Send("press Answer"), "ok");
    Object accept = modern.Next("InCallAccepted");
    ASSERT_TRUE(accept) << modern.Seen();
    // Exactly Event, EventType and CallID: an extra member would fail here.
    EXPECT_EQ(Parse(modern.Last())->size(), 3u) << modern.Last();
    EXPECT_EQ(accept->optValue<std::string>("EventType", ""), "Notification");
    EXPECT_EQ(accept->optValue<std::string>("CallID", ""), "c1");
    EXPECT_TRUE(Recorded("Webphone", "SendActiveCallEvent").empty()); // until the softphone says so
    ASSERT_EQ(modern.Ask("InCallAccepted", R"("CallID":"c1")"), 0);
    EXPECT_EQ(Recorded("Webphone", "SendActiveCallEvent"), (Rows{{"c1"}}));
    // c1 is ended first, so the next press can only be meant for c2.
    ASSERT_EQ(modern.Ask("CallEnded", R"("CallID":"c1")"), 0);

    WebPhone legacy;
    ASSERT_TRUE(legacy.LogIn("Oldphone", "1.0")) << legacy.Seen();
    ASSERT_EQ(legacy.Ask("IncomingCall", R"("CallID":"c2")"), 0);
    const Rows muteBefore = Recorded("Oldphone", "SendMuteStatus"); // the login's headset brought one
    ASSERT_EQ(control->Send("press Answer"), "ok");
    Object legacyAccept = legacy.Next("InCallAccepted");
    ASSERT_TRUE(legacyAccept) << legacy.Seen();
    EXPECT_EQ(legacyAccept->optValue<std::string>("CallID", ""), "c2");
    // The listener reported the answer itself, and the mute state with it.
    EXPECT_EQ(Recorded("Oldphone", "SendActiveCallEvent"), (Rows{{"c2"}}));
    // The expected list is the state before the press plus a single "false", so a missing or
    // doubled mute report fails.
    Rows mute = muteBefore;
    mute.push_back({"false"});
    EXPECT_EQ(Recorded("Oldphone", "SendMuteStatus"), mute);
}

TEST_F(KoltsdkBrowserPhoneTest, RedialGoesToTheSoftphoneUsedLastOnly) {
    Start();
    WebPhone first, second;
    ASSERT_TRUE(first.LogIn("Alpha", "2.0")) << first.Seen();
    ASSERT_TRUE(second.LogIn("Beta", "2.0")) << second.Seen();
    // Beta logged in last, so choosing by latest login would pick the wrong phone. Only the call
    // makes Alpha the last used.
    ASSERT_EQ(first.Ask("OutgoingCall", R"("CallID":"a1")"), 0); // Alpha is used last
    ASSERT_EQ(first.Ask("CallEnded", R"("CallID":"a1")"), 0);
    EXPECT_EQ(control->Send("idle"), "ok"); // the library's last-used report has reached the hub

    ASSERT_EQ(control->Send("press Redial"), "ok");
    Object redial = first.Next("RedialLastUser");
    ASSERT_TRUE(redial) << first.Seen() << service->output();
    EXPECT_EQ(redial->optValue<std::string>("EventType", ""), "Request");
    EXPECT_EQ(redial->optValue<int>("IDForResponse", -1), 1);
    EXPECT_EQ(redial->optValue<std::string>("HeadsetPath", ""), "Evolve 75");
    // Silence can only be shown by waiting the full 1.5 s. The log line below adds that the event
    // was turned down for a softphone, not merely late.
    EXPECT_FALSE(second.Next("RedialLastUser", "", 1500ms)) << second.Seen();
    EXPECT_TRUE(service->WaitForOutput({"Ignoring redail event, since it is not set as preferred SP"}))
        << service->output();
}

TEST_F(KoltsdkBrowserPhoneTest, ADefaultSoftphoneThatConnectsLaterGetsTheOffHookRequests) {
    Start("Beta");
    WebPhone other, named;
    // Alpha logs in first, so the default named in the settings is neither present at start-up nor
    // the first to arrive.
    ASSERT_TRUE(other.LogIn("Alpha", "2.0")) << other.Seen();
    ASSERT_TRUE(named.LogIn("Beta", "2.0")) << named.Seen();
    EXPECT_EQ(control->Send("idle"), "ok");
    // The second round shows that requests keep going to Beta after one was answered, and that the
    // id counts up by one.
    for (int id : {1, 2}) {
        ASSERT_EQ(control->Send("press OffHook"), "ok");
        Object offHook = named.Next("OffHook");
        ASSERT_TRUE(offHook) << named.Seen() << service->output();
        EXPECT_EQ(offHook->optValue<std::string>("EventType", ""), "Request");
        EXPECT_EQ(offHook->optValue<int>("IDForResponse", -1), id);
        EXPECT_EQ(offHook->optValue<std::string>("HeadsetPath", ""), "Evolve 75");
        named.Send(R"({"Event":"OffHook","EventType":"Response","ReturnCode":0,"IDForResponse":)" + std::to_string(id) +
                   "}");
        // The id is part of the awaited text, so the line from round 1 cannot satisfy round 2.
        ASSERT_TRUE(service->WaitForOutput({"OffHookResponse: " + std::to_string(id)})) << service->output();
    }
    // One check at the end covers both rounds, since Next reads through everything Alpha received
    // after its login.
    EXPECT_FALSE(other.Next("OffHook", "", 500ms)) << other.Seen();
}

TEST_F(KoltsdkBrowserPhoneTest, ARestSoftphoneLogsInHasItsCallAnsweredAndLogsOut) {
    Start();
    RestPhone phone("Restphone");
    EXPECT_EQ(phone.Send("POST", "").first, 200);
    // Accepted before any login: answered, nothing reaches the library.
    EXPECT_EQ(phone.Send("PUT", "/call", R"({"CallID":"c0","CallDirection":"Incoming"})").first, 200);
    // Without an operation name the command lists every recorded call, so this rules out any call
    // for the softphone, not just a login.
    for (const auto& row : List("recorded")) EXPECT_NE(row.at(0), "Restphone") << row.at(1);
    EXPECT_TRUE(service->WaitForOutput({"CallAccepted:c0"})) << service->output();

    auto [loginStatus, loginBody] =
        phone.Send("POST", "/login-logout", R"({"SPName":"Restphone","SPBrandName":"Brand","SPVersion":"3.1"})");
    ASSERT_EQ(loginStatus, 200) << loginBody;
    EXPECT_EQ(Recorded("Restphone", "SendLoginEvent").size(), 1u);
    ASSERT_TRUE(WaitShownAs("Restphone", "in")) << lastList;

    ASSERT_EQ(phone.Send("POST", "/call", R"({"CallID":"c1","CallDirection":"Incoming"})").first, 200);
    EXPECT_EQ(List("calls"), (Rows{{"Restphone", "c1", "Ringing"}}));
    ASSERT_EQ(control->Send("press Answer"), "ok");
    Object accepted = phone.PollFor("InCallAccepted");
    ASSERT_TRUE(accepted) << service->output();
    // Event and CallID only: the polled form has one member fewer than the websocket notification.
    EXPECT_EQ(accepted->size(), 2u);
    EXPECT_EQ(accepted->optValue<std::string>("CallID", ""), "c1");
    // Recorded although the softphone has sent no confirmation, as with the 1.0 websocket phone.
    EXPECT_EQ(Recorded("Restphone", "SendActiveCallEvent"), (Rows{{"c1"}}));

    ASSERT_EQ(phone.Send("DELETE", "/login-logout").first, 200);
    EXPECT_EQ(Recorded("Restphone", "SendLogoutEvent").size(), 1u);
    EXPECT_TRUE(WaitShownAs("Restphone", "out")) << lastList;
}

TEST_F(KoltsdkBrowserPhoneTest, AWebsocketSoftphoneClosedAndReopenedIsLoggedOutBetween) {
    Start();
    {
        WebPhone phone;
        ASSERT_TRUE(phone.LogIn("Webphone", "2.0")) << phone.Seen();
        ASSERT_TRUE(WaitShownAs("Webphone", "in")) << lastList;
        // 1000 is the websocket code for a normal closure. No logout request is sent, so the
        // logout checked below follows from the close alone.
        EXPECT_EQ(phone.Close(), "CLOSED 1000");
    }
    EXPECT_TRUE(WaitShownAs("Webphone", "out")) << lastList;
    EXPECT_TRUE(service->WaitForOutput({"Send event WebSocket Connection closed"})) << service->output();
    WebPhone again;
    ASSERT_TRUE(again.LogIn("Webphone", "2.0")) << again.Seen();
    EXPECT_TRUE(WaitShownAs("Webphone", "in")) << lastList;
    // One instance for each login, but a single logout, because the second connection is still
    // open at this point.
    EXPECT_EQ(Recorded("Webphone", "CreateCallControlInstance").size(), 2u);
    EXPECT_EQ(Recorded("Webphone", "SendLogoutEvent").size(), 1u);
}

} // namespace
