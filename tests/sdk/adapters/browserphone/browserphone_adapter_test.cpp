// The browser phone bridge's adapters and listeners in process, against the device library's simulator:
// a recording hub stands for the softphone hub, and the websocket listener writes to a recording
// connection. Both websocket configurations run the same cases.

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/callcontrol/simulator.h"
#include "sdk/adapters/browserphone/rest_softphone.h"
#include "sdk/adapters/browserphone/web_socket_sf.h"
#include "tests/support/hub_test_support.h"

namespace {

using hub_test::KeepingLog;
using hub_test::RecordingAdapterListener;
using kolt::callcontrol::sdk::DeviceInfo;
using kolt::callcontrol::simulator::GetDeviceSimulator;
using kolt::callcontrol::simulator::MakeDevice;
using kolt_sdk::restsfadapter::CRESTSoftPhone;
using kolt_sdk::websocketsfadapter::CWebSocketSF;
using kolt_sdk::websocketsfadapter::CWSCallControlListener;
using kolt_sdk::websocketsfadapter::IWebSocketSF;

// The arguments of every recorded call of one operation, for one softphone.
std::vector<std::vector<std::string>> Recorded(const std::string& softphone, const std::string& operation) {
    // The simulator is shared by the whole process and records for every softphone, so the calls
    // are filtered by target. Their order is kept.
    std::vector<std::vector<std::string>> calls;
    for (const auto& call : GetDeviceSimulator().Recorded(operation))
        if (call.target == softphone) calls.push_back(call.args);
    return calls;
}

// ---- the three adapters behind one face, so that one table serves them all ----

class AdapterUnderTest {
public:
    virtual ~AdapterUnderTest() = default;
    virtual std::string Name() const = 0;
    virtual int Login() = 0;
    virtual int Logout() = 0;
    // The int results used here are 0 for an accepted report and 6 for one refused because of an
    // empty id. The error text is written on a refusal and otherwise left as it was.
    virtual int CallCreated(WBCC::CallDirection direction, const std::string& id, std::string& error) = 0;
    virtual int CallAccepted(const std::string& id, std::string& error) = 0;
    virtual int CallRejected(const std::string& id, std::string& error) = 0;
    virtual int CallEnded(const std::string& id, std::string& error) = 0;
    virtual int CallHeld(const std::string& id, std::string& error) = 0;
    virtual int CallResumed(const std::string& id, std::string& error) = 0;
    virtual int CallFailed(const std::string& id, std::string& error) = 0;
    virtual int ConfCallCreated(const std::string& id, std::string& error) = 0;
    virtual int ConfCallEnded(const std::string& id, std::string& error) = 0;
    virtual int ConfCallOnHold(const std::string& id, std::string& error) = 0;
    virtual int ConfCallResumed(const std::string& id, std::string& error) = 0;
    virtual kolt::callcontrol::sdk::ICallControlListener& Listener() = 0;
    virtual std::string ActiveCall() = 0;
    virtual std::string MatchingInstance(const std::string& path) = 0;
    virtual void SetPreferred(bool preferred) = 0;
};

// What the adapters share behind the face: every operation but the name and the login goes straight
// through.
template <typename Adapter>
class ForwardingAdapter : public AdapterUnderTest {
public:
    int CallCreated(WBCC::CallDirection d, const std::string& id, std::string& e) override {
        return m_adapter->CallCreated(d, id, e);
    }
    int CallAccepted(const std::string& id, std::string& e) override {
        // The adapter also wants a direction, which the common face leaves out; every case accepts
        // an incoming call.
        return m_adapter->CallAccepted(id, WBCC::DIRECTION_INCOMING, e);
    }
    int CallRejected(const std::string& id, std::string& e) override { return m_adapter->CallRejected(id, e); }
    int CallEnded(const std::string& id, std::string& e) override { return m_adapter->CallEnded(id, e); }
    int CallHeld(const std::string& id, std::string& e) override { return m_adapter->CallHeld(id, e); }
    int CallResumed(const std::string& id, std::string& e) override { return m_adapter->CallResumed(id, e); }
    int CallFailed(const std::string& id, std::string& e) override { return m_adapter->CallFailed(id, e); }
    int ConfCallCreated(const std::string& id, std::string& e) override { return m_adapter->ConfCallCreated(id, e); }
    int ConfCallEnded(const std::string& id, std::string& e) override { return m_adapter->ConfCallEnded(id, e); }
    int ConfCallOnHold(const std::string& id, std::string& e) override { return m_adapter->ConfCallOnHold(id, e); }
    int ConfCallResumed(const std::string& id, std::string& e) override { return m_adapter->ConfCallResumed(id, e); }
    kolt::callcontrol::sdk::ICallControlListener& Listener() override { return m_adapter->Listener(); }
    std::string ActiveCall() override { return m_adapter->Listener().GetActiveCallID(); }
    std::string MatchingInstance(const std::string& path) override {
        return m_adapter->Listener().GetMatchingDeviceInstanceID(path);
    }
    void SetPreferred(bool preferred) override { m_adapter->SetIsPreferredSP(preferred); }

protected:
    explicit ForwardingAdapter(std::shared_ptr<Adapter> adapter) : m_adapter(std::move(adapter)) {}
    // Derived classes reach the concrete adapter through this pointer for the calls whose names
    // differ between REST and websocket, above all the login.
    std::shared_ptr<Adapter> m_adapter;
};

class RestAdapter : public ForwardingAdapter<CRESTSoftPhone> {
public:
    RestAdapter(RecordingAdapterListener& hub, std::shared_ptr<KeepingLog> log)
        : ForwardingAdapter(std::make_shared<CRESTSoftPhone>("restphone", "restphone", hub, log)) {}
    // This must be the name given to the adapter above, because the cases look up recorded calls
    // and hub logins by it.
    std::string Name() const override { return "restphone"; }
    int Login() override {
        std::string error;
        return m_adapter->RESTSoftPhoneConnectionChanged(true, error);
    }
    int Logout() override {
        std::string error;
        return m_adapter->RESTSoftPhoneConnectionChanged(false, error);
    }
};

// A websocket adapter without a server: what it writes to the softphone is dropped with a log line, its
// reports to the library are what the cases look at. The connection base starts as a legacy ("1.0")
// softphone.
template <typename Cfg>
class WsAdapter : public ForwardingAdapter<CWebSocketSF<Cfg>> {
public:
    WsAdapter(RecordingAdapterListener& hub, std::shared_ptr<KeepingLog> log)
        : ForwardingAdapter<CWebSocketSF<Cfg>>(
              std::make_shared<CWebSocketSF<Cfg>>(nullptr, std::weak_ptr<void>(), "WSS SoftPhone 7", hub, log)) {}
    // This is the name from the constructor. It stays the one the simulator and the hub know, even
    // after the softphone registers under another name.
    std::string Name() const override { return "WSS SoftPhone 7"; }
    int Login() override {
        std::string error;
        // The base class depends on Cfg, so m_adapter is found only through this->.
        return this->m_adapter->WSSoftPhoneConnectionChanged(true, error);
    }
    int Logout() override {
        std::string error;
        return this->m_adapter->WSSoftPhoneConnectionChanged(false, error);
    }
    // Gives access to what the common face does not have, such as the response ids and the
    // registration.
    CWebSocketSF<Cfg>& Adapter() { return *this->m_adapter; }
};

enum class Kind { Rest, Ws, Wss };

// The result becomes the last part of the test's name, so it has to be different for each kind and
// made of letters, digits or underscores.
std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
    switch (info.param) {
    case Kind::Rest:
        return "Rest";
    case Kind::Ws:
        return "Ws";
    default:
        return "Wss";
    }
}

class BrowserAdapterTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        // The simulator outlives each test, so it is emptied before the adapter is built and can
        // talk to it.
        GetDeviceSimulator().Reset();
        switch (GetParam()) {
        case Kind::Rest:
            adapter = std::make_unique<RestAdapter>(hub, log);
            break;
        case Kind::Ws:
            adapter = std::make_unique<WsAdapter<BrowserCallListener::PlainWSConfig>>(hub, log);
            break;
        case Kind::Wss:
            adapter = std::make_unique<WsAdapter<websocketpp::config::asio_tls>>(hub, log);
            break;
        }
    }
    void TearDown() override {
        // The order matters: ending the adapter can still cause events, the wait lets them be
        // delivered, and only then is the simulator emptied for the next test.
        adapter.reset();
        GetDeviceSimulator().WaitUntilIdle();
        GetDeviceSimulator().Reset();
    }
    bool Rest() const { return GetParam() == Kind::Rest; }

    // The log and the hub are declared before the adapter, which is given the hub by reference, so
    // they are still there while it is destroyed.
    std::shared_ptr<KeepingLog> log = std::make_shared<KeepingLog>();
    RecordingAdapterListener hub;
    std::unique_ptr<AdapterUnderTest> adapter;
};

TEST_P(BrowserAdapterTest, EmptyIdsAreRefusedWithTheirTextsAndReportNothing) {
    ASSERT_EQ(adapter->Login(), 0);
    ASSERT_TRUE(GetDeviceSimulator().WaitUntilIdle());
    // The login has left records of its own. They are removed so that the final check for an empty
    // record speaks about the refused calls alone.
    GetDeviceSimulator().ClearRecorded();
    using Call = std::function<int(AdapterUnderTest&, std::string&)>;
    struct Case {
        const char* what;
        Call call;
        const char* text;
    };
    // CallFailed is not in the table because it accepts an empty id; the next test covers it.
    const Case cases[] = {
        {"CallCreated incoming",
         [](AdapterUnderTest& a, std::string& e) { return a.CallCreated(WBCC::DIRECTION_INCOMING, "", e); },
         "Invalid Call creation message. The CallID is invalid or there is no CallID in the message."},
        {"CallCreated none",
         [](AdapterUnderTest& a, std::string& e) { return a.CallCreated(WBCC::DIRECTION_NONE, "", e); },
         "Invalid Call creation message. The CallID is invalid or there is no CallID in the message."},
        {"CallAccepted", [](AdapterUnderTest& a, std::string& e) { return a.CallAccepted("", e); },
         "Invalid Call Accepted message. The CallID is invalid or there is no CallID in the message."},
        {"CallRejected", [](AdapterUnderTest& a, std::string& e) { return a.CallRejected("", e); },
         "Invalid Call Rejected message. The CallID is invalid or there is no CallID in the message."},
        {"CallEnded", [](AdapterUnderTest& a, std::string& e) { return a.CallEnded("", e); },
         "Invalid Call Ended message. The CallID is invalid or there is no CallID in the message."},
        {"CallHeld", [](AdapterUnderTest& a, std::string& e) { return a.CallHeld("", e); },
         "Invalid Call Held message. The CallID is invalid or there is no CallID in the message."},
        {"CallResumed", [](AdapterUnderTest& a, std::string& e) { return a.CallResumed("", e); },
         "Invalid Call Resumed message. The CallID is invalid or there is no CallID in the message."},
        {"ConfCallCreated", [](AdapterUnderTest& a, std::string& e) { return a.ConfCallCreated("", e); },
         "Invalid Conference Call creation message. The CallID is invalid or there is no CallID in the message."},
        {"ConfCallEnded", [](AdapterUnderTest& a, std::string& e) { return a.ConfCallEnded("", e); },
         "Invalid Conference Call End message. The CallID is invalid or there is no CallID in the message."},
        {"ConfCallOnHold", [](AdapterUnderTest& a, std::string& e) { return a.ConfCallOnHold("", e); },
         "Invalid Conference Call hold message. The ConfId is invalid or there is no ConfID in the message."},
        {"ConfCallResumed", [](AdapterUnderTest& a, std::string& e) { return a.ConfCallResumed("", e); },
         "Invalid Held Conference Call Resumed message. The ConfId is invalid or there is no ConfID in the "
         "message."},
    };
    adapter->Listener().AcceptCall("kept"); // a legacy or REST listener makes it the active call
    // The value is read and not assumed, because the kinds differ in what AcceptCall on the
    // listener does to the active call. What counts is that the refused calls leave it as it is.
    const std::string active = adapter->ActiveCall();
    GetDeviceSimulator().WaitUntilIdle();
    GetDeviceSimulator().ClearRecorded();
    for (const Case& c : cases) {
        // The text is set anew for each case, so a message left over from the case before cannot
        // pass for the expected one.
        std::string error = "untouched";
        EXPECT_EQ(c.call(*adapter, error), 6) << c.what;
        EXPECT_EQ(error, c.text) << c.what;
    }
    EXPECT_EQ(adapter->ActiveCall(), active);
    // Events are delivered later, so the check for an empty record means something only after the
    // simulator has come to rest.
    EXPECT_TRUE(GetDeviceSimulator().WaitUntilIdle());
    EXPECT_TRUE(GetDeviceSimulator().Recorded().empty());
}

TEST_P(BrowserAdapterTest, AFailedCallWithoutIdEndsTheEmptyIdAndClearsTheActiveCall) {
    ASSERT_EQ(adapter->Login(), 0);
    std::string error;
    ASSERT_EQ(adapter->CallAccepted("c1", error), 0);
    EXPECT_EQ(adapter->ActiveCall(), "c1");
    error = "untouched";
    EXPECT_EQ(adapter->CallFailed("", error), 0);
    EXPECT_EQ(error, "untouched");
    ASSERT_TRUE(GetDeviceSimulator().WaitUntilIdle());
    // One call with one empty argument: the end event does reach the library, which is different
    // from no call being recorded.
    EXPECT_EQ(Recorded(adapter->Name(), "SendEndCallEvent"), (std::vector<std::vector<std::string>>{{""}}));
    // The REST adapter clears only a matching call; the websocket one whatever is active.
    EXPECT_EQ(adapter->ActiveCall(), Rest() ? "c1" : "");
}

TEST_P(BrowserAdapterTest, ReportsBeforeTheFirstLoginReachTheListenerOnly) {
    std::string error;
    // Without a login there is no library instance to report to. The calls still return 0 and
    // still change the listener's active call.
    EXPECT_EQ(adapter->CallAccepted("early", error), 0);
    EXPECT_EQ(adapter->CallHeld("early", error), 0);
    EXPECT_EQ(adapter->CallResumed("early", error), 0);
    EXPECT_EQ(adapter->CallFailed("", error), 0);
    EXPECT_EQ(adapter->ConfCallCreated("conf", error), 0);
    // The call is accepted a second time because the failure without an id has cleared the active
    // call in the websocket adapters. With this line all three kinds end on the same id.
    EXPECT_EQ(adapter->CallAccepted("early", error), 0);
    EXPECT_EQ(adapter->ActiveCall(), "early");
    EXPECT_TRUE(GetDeviceSimulator().WaitUntilIdle());
    EXPECT_TRUE(GetDeviceSimulator().Recorded().empty());
}

TEST_P(BrowserAdapterTest, LogoutTellsTheHubOnceAndAReloginMakesANewInstance) {
    ASSERT_EQ(adapter->Login(), 0);
    // The hub hears of the login through the library's answer and not within Login itself, so the
    // list can be compared only after the wait.
    ASSERT_TRUE(GetDeviceSimulator().WaitUntilIdle());
    EXPECT_EQ(hub.Logins(), std::vector<std::string>{adapter->Name() + " in"});
    ASSERT_EQ(adapter->Login(), 0); // logged in already: the event again, no second instance
    ASSERT_TRUE(GetDeviceSimulator().WaitUntilIdle());
    ASSERT_EQ(adapter->Logout(), 0);
    ASSERT_TRUE(GetDeviceSimulator().WaitUntilIdle());
    // The instance went right after the logout event, before the library could answer it: the listener
    // told the hub itself, once.
    const std::string in = adapter->Name() + " in";
    EXPECT_EQ(hub.Logins(), (std::vector<std::string>{in, in, adapter->Name() + " out"}));
    // One instance against two login events: the second Login sent its event through the instance
    // that was already there.
    EXPECT_EQ(Recorded(adapter->Name(), "CreateCallControlInstance").size(), 1u);
    EXPECT_EQ(Recorded(adapter->Name(), "SendLoginEvent").size(), 2u);
    EXPECT_EQ(Recorded(adapter->Name(), "SendLogoutEvent").size(), 1u);
    EXPECT_TRUE(GetDeviceSimulator().Softphones().empty());

    ASSERT_EQ(adapter->Login(), 0);
    ASSERT_TRUE(GetDeviceSimulator().WaitUntilIdle());
    // The records were not cleared in between, so the count of 2 is the first login plus this one.
    EXPECT_EQ(Recorded(adapter->Name(), "CreateCallControlInstance").size(), 2u);
    EXPECT_EQ(hub.Logins().back(), adapter->Name() + " in");
}

TEST_P(BrowserAdapterTest, HoldingTheActiveUnmutedCallKeepsItInRestAndClearsItInLegacyWebsocket) {
    ASSERT_EQ(adapter->Login(), 0);
    adapter->Listener().AcceptCall("c1");
    ASSERT_EQ(adapter->ActiveCall(), Rest() ? "c1" : ""); // only REST takes the accepted call as active
    std::string error;
    // The accept reported by the softphone sets the active call in all three kinds, so the hold
    // below starts from the same state.
    ASSERT_EQ(adapter->CallAccepted("c1", error), 0);
    ASSERT_EQ(adapter->ActiveCall(), "c1");
    adapter->Listener().HoldCall("c1");
    EXPECT_EQ(adapter->ActiveCall(), Rest() ? "c1" : "");
    ASSERT_TRUE(GetDeviceSimulator().WaitUntilIdle());
    // The hold is reported once with its id in every kind, whatever happened to the active call.
    EXPECT_EQ(Recorded(adapter->Name(), "SendHoldCallEvent"), (std::vector<std::vector<std::string>>{{"c1"}}));
}

TEST_P(BrowserAdapterTest, ADevicePathDifferingInCaseMatchesInWebsocketOnly) {
    // The listener keeps the headsets it is told of, and MatchingInstance looks up the instance id
    // by the device's path. A path that is not listed gives an empty string.
    adapter->Listener().HeadsetAvailable(MakeDevice("hs-1", "Evolve 75", 0x1395, 1));
    EXPECT_EQ(adapter->MatchingInstance("Evolve 75"), "hs-1");
    EXPECT_EQ(adapter->MatchingInstance("EVOLVE 75"), Rest() ? "" : "hs-1");
    EXPECT_EQ(adapter->MatchingInstance("Evolve 85"), "");
    adapter->Listener().HeadsetAvailable(MakeDevice("hs-1", "Other", 0x1395, 2)); // listed already: unchanged
    EXPECT_EQ(adapter->MatchingInstance("Other"), "");
    adapter->Listener().HeadsetRemoved(MakeDevice("hs-1", "Evolve 75", 0x1395, 1));
    EXPECT_EQ(adapter->MatchingInstance("Evolve 75"), "");
}

INSTANTIATE_TEST_SUITE_P(AllThree, BrowserAdapterTest, ::testing::Values(Kind::Rest, Kind::Ws, Kind::Wss), KindName);

// ---- the websocket adapter's own points ----

template <typename Cfg>
class WebSocketAdapterTest : public ::testing::Test {
protected:
    void TearDown() override {
        adapter.reset();
        GetDeviceSimulator().WaitUntilIdle();
        GetDeviceSimulator().Reset();
    }
    std::shared_ptr<KeepingLog> log = std::make_shared<KeepingLog>();
    RecordingAdapterListener hub;
    // The adapter is built together with the fixture, before any reset, so a test relies on the
    // one before it having left the simulator empty. Each fixture in this program does that in its
    // TearDown.
    std::unique_ptr<WsAdapter<Cfg>> adapter = std::make_unique<WsAdapter<Cfg>>(hub, log);
};

using Configurations = ::testing::Types<BrowserCallListener::PlainWSConfig, websocketpp::config::asio_tls>;
TYPED_TEST_SUITE(WebSocketAdapterTest, Configurations);

TYPED_TEST(WebSocketAdapterTest, ResponseIdsCountFromOneAndWrapAfterTheLargestInt) {
    // The body of a typed test is a template derived from the fixture, so the fixture's members
    // need this->.
    auto& ws = this->adapter->Adapter();
    EXPECT_EQ(ws.GetNextResponseID(), 1);
    EXPECT_EQ(ws.GetNextResponseID(), 2);
    // GetResponseID gives a reference to the counter itself, so the test can jump to just below
    // the limit. From INT_MAX - 1 the next ids are INT_MAX, then 1, then 2: neither 0 nor a
    // negative id is handed out.
    ws.GetResponseID() = static_cast<uint32_t>(INT_MAX - 1);
    EXPECT_EQ(ws.GetNextResponseID(), INT_MAX);
    EXPECT_EQ(ws.GetNextResponseID(), 1);
    EXPECT_EQ(ws.GetNextResponseID(), 2);
}

TYPED_TEST(WebSocketAdapterTest, ResponseIdsTakenOnManyThreadsAreAllDifferent) {
    auto& ws = this->adapter->Adapter();
    constexpr int kThreads = 4, kEach = 500;
    // There is one list for each thread, made before the threads start. A thread appends only to
    // its own list, so the adapter's counter is the one thing they all change.
    std::vector<std::vector<int>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) taken[t].push_back(ws.GetNextResponseID());
        });
    // All threads must have ended before their lists are read without a lock.
    for (auto& thread : threads) thread.join();
    std::vector<int> all;
    for (const auto& ids : taken) all.insert(all.end(), ids.begin(), ids.end());
    // Sorting puts equal ids next to each other, where adjacent_find sees them. With 4 * 500 =
    // 2000 ids, no two alike, the first 1 and the last 2000, every number between was given out
    // exactly once and none was skipped.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(all.front(), 1);
    EXPECT_EQ(all.back(), kThreads * kEach);
}

TYPED_TEST(WebSocketAdapterTest, TheIdIsTheRegisteredNameAndTheClosingLogsOutThroughTheKeptHandler) {
    auto& ws = this->adapter->Adapter();
    EXPECT_EQ(ws.GetID(), "WSS SoftPhone 7");
    std::string error;
    // The registration changes what GetID answers. The recorded calls and the hub's logins at the
    // end of this test still carry the name from the constructor.
    EXPECT_EQ(ws.WSSoftPhoneRegister("Webphone", "icon", true, true, false, error), 0);
    EXPECT_EQ(ws.GetID(), "Webphone");
    ws.SendLogoutEvent(); // never logged in: nothing reported
    ASSERT_TRUE(GetDeviceSimulator().WaitUntilIdle());
    EXPECT_TRUE(GetDeviceSimulator().Recorded().empty());

    ASSERT_EQ(ws.WSSoftPhoneConnectionChanged(true, error), 0);
    ASSERT_TRUE(GetDeviceSimulator().WaitUntilIdle()); // the library's answer reached the hub
    ASSERT_EQ(ws.WSSoftPhoneConnectionChanged(false, error), 0);
    ws.SendLogoutEvent(); // the socket closes after the logout: once more through the kept handler
    ASSERT_TRUE(GetDeviceSimulator().WaitUntilIdle());
    // Two logout events, one from the connection change and one from the call after it, while the
    // hub hears of a single logout.
    EXPECT_EQ(Recorded("WSS SoftPhone 7", "SendLogoutEvent").size(), 2u);
    EXPECT_EQ(this->hub.Logins(), (std::vector<std::string>{"WSS SoftPhone 7 in", "WSS SoftPhone 7 out"}));
}

// ---- the websocket listener towards its connection ----

// The connection as the listener sees it: what it is asked to send, and the state it reports.
class RecordingConnection : public kolt_sdk::wsadapter::IWSHSHandler {
public:
    // The version and the redial support are the two answers a test can change; the listener
    // behaves differently for "1.0" and "2.0".
    std::string version = "2.0";
    bool redial = true;

    std::vector<std::string> Sent() const {
        // The list is copied under the lock, so a message added on another thread cannot change it
        // while the test compares.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    // Each message becomes one line, its name followed by the arguments that matter, so a test can
    // compare content and order as a plain list of strings.
    bool SendOffHookMessage(int id, const std::string& path) override {
        return Add("OffHook " + std::to_string(id) + " " + path);
    }
    bool SendOnHookMessage() override { return Add("OnHook"); }
    bool SendCallAcceptEvent(const std::string& id) override { return Add("InCallAccepted " + id); }
    bool SendCallEvent(const std::string& id, std::string event) override { return Add(event + " " + id); }
    bool SendCallEndEvent(const std::string& id, bool rejected, bool) override {
        // An end and a rejection come through the same call, and the flag decides which of the two
        // names is recorded.
        return Add((rejected ? "InCallRejected " : "CallEnded ") + id);
    }
    bool SendCallHoldEvent(const std::string& id) override { return Add("CallHold " + id); }
    bool SendCallResumeEvent(const std::string& id) override { return Add("HeldCallResumed " + id); }
    bool SendListenerClosingEvent() override { return Add("ListenerClosed"); }
    bool SendSocketConnectionNotification(bool) override { return Add("SocketConnected"); }
    bool SendMuteEvent(bool mute) override { return Add(mute ? "MuteSoftphone" : "UnmuteSoftphone"); }
    bool SendHeadsetConnectionMessage(const std::string&, const std::string&, const std::string& path,
                                      bool connected) override {
        // Only the path and the state are kept, so the expected lines name a headset by its path
        // and not by its instance id.
        return Add((connected ? "HeadsetConnected " : "HeadsetDisconnected ") + path);
    }
    bool SendHeadsetAvailableMessage(const std::string&, const std::string&, const std::string& path,
                                     bool available) override {
        return Add((available ? "HeadsetAvailable " : "HeadsetRemoved ") + path);
    }
    bool SendRedialMessage(int id, const std::string& path) override {
        return Add("RedialLastUser " + std::to_string(id) + " " + path);
    }
    bool SendInCallAcceptOffHookMessage(const std::string& id, const std::string& path) override {
        return Add("InCallAcceptedOnOffhook " + id + " " + path);
    }
    std::string GetProtocolVersion() const override { return version; }
    // These answers are fixed: not muted, logged in and able to mute. A message that is missing in
    // a test is therefore not explained by them.
    bool IsSoftphoneMuted() const override { return false; }
    bool IsSoftphoneLoggedIn() const override { return true; }
    bool IsMuteSupported() const override { return true; }
    bool IsRedialSupported() const override { return redial; }
    // The listener uses this id towards the hub, which is why the logins there read "Webphone in"
    // and "Webphone out".
    std::string GetSoftphoneID() const override { return "Webphone"; }
    std::string GetSoftphoneBrandName() const override { return "Brand"; }
    std::string GetSoftphoneVersion() const override { return "9.1"; }

private:
    bool Add(std::string text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.push_back(std::move(text));
        // To the listener every message counts as sent.
        return true;
    }
    // Mutable, because the const Sent has to lock it too.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_sent;
};

// Takes the place of the websocket adapter as the listener's owner. An id is used up only when a
// message takes one, so the ids in the expected lines also show that a suppressed message took
// none. The counter has no lock, as these tests call the listener from one thread.
class CountingOwner : public IWebSocketSF {
public:
    bool preferred = true;
    int GetNextResponseID() override { return ++m_next; }
    bool IsPreferredSP() override { return preferred; }

private:
    int m_next = 0;
};

class WebSocketListenerTest : public ::testing::Test {
protected:
    void SetUp() override { GetDeviceSimulator().Reset(); }
    void TearDown() override {
        // The instance was created with references to the listener and the logger, so it is ended
        // and the outstanding events are delivered while both still exist.
        instance.reset();
        GetDeviceSimulator().WaitUntilIdle();
        GetDeviceSimulator().Reset();
    }
    // Ties the listener and the library together in both directions: the instance reports to the
    // listener, and the listener gets the instance's handler for its own events. Tests that look
    // only at the connection or the hub do without it, as the listener also works with no handler
    // set.
    void LogIn() {
        instance = kolt::callcontrol::sdk::CreateCallControlInstance({"Webphone", "", ""}, listener, logger, false);
        ASSERT_TRUE(instance);
        listener.SetSoftphoneEventHandler(instance->GetSoftphoneEventHandler());
    }

    // The listener is built from the connection, the owner and the hub and keeps using them, so
    // they have to be declared before it. The instance comes last and is destroyed first.
    RecordingConnection connection;
    CountingOwner owner;
    RecordingAdapterListener hub;
    std::shared_ptr<KeepingLog> log = std::make_shared<KeepingLog>();
    CWSCallControlListener<BrowserCallListener::PlainWSConfig> listener{connection, owner, hub, log};
    AdapterCommon::CCallControlLogger logger{log};
    std::unique_ptr<kolt::callcontrol::sdk::ICallControlInterface> instance;
};

TEST_F(WebSocketListenerTest, AVersionTwoSoftphoneGetsEveryMessageButNothingIsReported) {
    LogIn();
    listener.HeadsetAvailable(MakeDevice("hs-1", "Evolve 75", 0x1395, 1));
    listener.AcceptCall("c1");
    listener.SetMuteStatus(true);
    listener.HoldCall("c1");
    listener.EndCall("c1");
    EXPECT_EQ(connection.Sent(), (std::vector<std::string>{"HeadsetAvailable Evolve 75", "InCallAccepted c1",
                                                           "MuteSoftphone", "CallHold c1", "CallEnded c1"}));
    // An event still on its way would be missed without this wait, and the checks for an empty
    // record would pass too early.
    ASSERT_TRUE(GetDeviceSimulator().WaitUntilIdle());
    for (const char* operation : {"SendActiveCallEvent", "SendMuteStatus", "SendHoldCallEvent", "SendEndCallEvent"})
        EXPECT_TRUE(Recorded("Webphone", operation).empty()) << operation;
}

TEST_F(WebSocketListenerTest, ALegacySoftphoneHasItsCallsReportedAndNoHeadsetList) {
    // The version is set before the listener is used, so the whole test runs as a legacy
    // softphone.
    connection.version = "1.0";
    LogIn();
    listener.HeadsetAvailable(MakeDevice("hs-1", "Evolve 75", 0x1395, 1));
    listener.AcceptCall("c1");
    // The headset message is missing here, while a version "2.0" softphone gets "HeadsetAvailable"
    // for the same call.
    EXPECT_EQ(connection.Sent(), std::vector<std::string>{"InCallAccepted c1"});
    ASSERT_TRUE(GetDeviceSimulator().WaitUntilIdle());
    EXPECT_EQ(Recorded("Webphone", "SendActiveCallEvent"), (std::vector<std::vector<std::string>>{{"c1"}}));
    // Accepting the call reports two things to the library: the active call and a mute status of
    // false.
    EXPECT_EQ(Recorded("Webphone", "SendMuteStatus"), (std::vector<std::vector<std::string>>{{"false"}}));
    // The list is kept all the same: off-hook finds the headset.
    listener.OffHook("hs-1");
    // The id is 1, so neither the headset nor the accepted call has used one up.
    EXPECT_EQ(connection.Sent().back(), "OffHook 1 Evolve 75");
}

TEST_F(WebSocketListenerTest, OffHookAndRedialGoOnlyFromAPreferredSoftphoneAndAKnownHeadset) {
    listener.HeadsetAvailable(MakeDevice("hs-1", "Evolve 75", 0x1395, 1));
    listener.HeadsetAvailable(MakeDevice("hs-2", "Evolve 85", 0x1395, 2));
    listener.SetKoltActiveInstanceId("hs-1");
    listener.AddIncomingCall("c1");
    listener.AddIncomingCall("c2"); // replaces the first
    // The first call has been replaced and is no longer the one waiting, so removing it leaves c2
    // in place. Both accept lines expected below name c2.
    listener.RemoveIncomingCall("c1");
    // The number of messages sent so far marks where the part under test begins; the earlier ones
    // are cut off before the compare.
    const size_t before = connection.Sent().size();

    owner.preferred = false;
    listener.OffHook("hs-2");
    listener.Redial("hs-2");
    EXPECT_EQ(connection.Sent().size(), before);
    owner.preferred = true;
    // A headset that is not listed has no path to send, so the softphone hears nothing, although
    // it is preferred again.
    listener.OffHook("hs-9"); // not listed
    EXPECT_EQ(connection.Sent().size(), before);
    listener.OffHook("hs-1"); // the active device: only the accept
    listener.OffHook("hs-2");
    listener.Redial("hs-2");
    connection.redial = false;
    listener.Redial("hs-2");
    auto sent = connection.Sent();
    sent.erase(sent.begin(), sent.begin() + static_cast<long>(before));
    // Traced through: hs-1 is the active device and gives only the accept; hs-2 gives the accept
    // and then an off-hook with id 1; the first redial takes id 2; the second sends nothing
    // because redial is no longer supported.
    EXPECT_EQ(sent,
              (std::vector<std::string>{"InCallAcceptedOnOffhook c2 Evolve 75", "InCallAcceptedOnOffhook c2 Evolve 85",
                                        "OffHook 1 Evolve 85", "RedialLastUser 2 Evolve 85"}));
}

TEST_F(WebSocketListenerTest, AnUnsupportedLoginStatusReachesTheHubAsLoggedOut) {
    listener.LoginStatusChanged(kolt::callcontrol::sdk::LOGIN_STATUS_LOGGED_IN);
    // Connecting is neither logged in nor logged out. The listener logs it as unsupported and
    // tells the hub "out" at once, which is why the explicit report after it adds no second line.
    listener.LoginStatusChanged(kolt::callcontrol::sdk::LOGIN_STATUS_CONNECTING);
    listener.ReportLoggedOut(); // the hub heard "not logged in" already: nothing more
    EXPECT_EQ(hub.Logins(), (std::vector<std::string>{"Webphone in", "Webphone out"}));
    EXPECT_TRUE(log->Has("Unsupported login status"));
}

} // namespace
