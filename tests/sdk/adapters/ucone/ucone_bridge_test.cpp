// The UC-One bridge against a peer that plays the UC-One client on 127.0.0.1:5505, with the device
// library's simulator as the headset: notification parsing, registration and its restarts, the channel,
// the subscription, call states to the device library and headset presses to UC-One's commands.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <Poco/JSON/Parser.h>

#include "platform/callcontrol/simulator.h"
#include "sdk/adapters/ucone/broadsoft_impl.h"
#include "sdk/adapters/ucone/broadsoft_message.h"
#include "sdk/adapters/ucone/broadsoft_websocket_client.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/keeping_log.h"
#include "tests/support/ucone_peer.h"

namespace kolt_sdk::uconebridge {
namespace {

using namespace std::chrono_literals;
using kolt::callcontrol::simulator::GetDeviceSimulator;
using kolt::callcontrol::simulator::HeadsetButton;
using kolt::callcontrol::simulator::MakeDevice;
using ucone_test::UcOnePeer;
using Strings = std::vector<std::string>;

// --- notifications ---

struct ParseCase {
    const char* label;
    const char* json;
    bool valid;
    int type;
    int status = -1;
    bool muted = false;
};

TEST(BroadSoftMessageTest, NotificationsParseAsTheProtocolSays) {
    const ParseCase cases[] = {
        {"heartbeat without parameters", R"({"notification": {"event": "heartbeat"}})", true, 2},
        {"signed out without parameters", R"({"notification": {"event": "SignedOut"}})", true, 5},
        {"unknown event", R"({"notification": {"event": "Presence"}})", true, -1},
        {"wrong case", R"({"notification": {"event": "callstate", "parameters": {"contact_id": 1}}})", true, -1},
        {"on hold by peer",
         R"({"notification": {"event": "CallState", "parameters": {"contact_id": 1, "id": 4, "state": "onholdbypeer"}}})",
         true, 4, 2},
        {"state outside the table",
         R"({"notification": {"event": "CallState", "parameters": {"contact_id": 1, "state": "busy"}}})", true, 4, -1},
        {"call state without contact",
         R"({"notification": {"event": "CallState", "parameters": {"id": 4, "state": "open"}}})", false, 4, 1},
        {"muted JSON true", R"({"notification": {"event": "CallMuteState", "parameters": {"muted": true}}})", true, 6,
         -1, true},
        {"muted text 1", R"({"notification": {"event": "CallMuteState", "parameters": {"muted": "1"}}})", true, 6},
        {"muted other case", R"({"notification": {"event": "CallMuteState", "parameters": {"muted": "True"}}})", true,
         6},
        {"mute without muted", R"({"notification": {"event": "CallMuteState", "parameters": {}}})", false, 6},
        {"registration without accepted", R"({"notification": {"event": "registration", "parameters": {}}})", false, 0},
        {"no notification", R"({"event": "heartbeat"})", false, -1},
        {"notification not an object", R"({"notification": "heartbeat"})", false, -1},
        {"no event", R"({"notification": {"parameters": {}}})", false, -1},
        {"id not numeric", R"({"notification": {"event": "CallState", "parameters": {"contact_id": 1, "id": "x"}}})",
         false, 4},
    };
    for (const ParseCase& c : cases) {
        Poco::JSON::Parser parser;
        CBroadSoftMessage message(nullptr);
        EXPECT_EQ(message.LoadFromJson(parser.parse(c.json).extract<Poco::JSON::Object::Ptr>()), c.valid) << c.label;
        EXPECT_EQ(message.GetBroadSoftMsgType(), c.type) << c.label;
        EXPECT_EQ(message.GetStatus(), c.status) << c.label;
        EXPECT_EQ(message.GetMuteStatus(), c.muted) << c.label;
    }
    CBroadSoftMessage none(nullptr);
    EXPECT_FALSE(none.LoadFromJson(nullptr));
}

TEST(BroadSoftMessageTest, CallStateCarriesItsFields) {
    Poco::JSON::Parser parser;
    CBroadSoftMessage message(nullptr);
    ASSERT_TRUE(message.LoadFromJson(parser
                                         .parse(R"({"notification": {"event": "NewCall", "parameters":
        {"contact_id": "12", "id": 7, "address": "200", "direction": "outgoing", "state": "ringing"}}})")
                                         .extract<Poco::JSON::Object::Ptr>()));
    EXPECT_EQ(message.GetContactId(), 12); // numeric text is a number
    EXPECT_EQ(message.GetCallId(), 7);
    EXPECT_EQ(message.GetBroadSoftCallAddress(), "200");
    EXPECT_EQ(message.GetBroadSoftCallDirection(), 1);
    EXPECT_EQ(message.GetStatus(), 0);
}

// --- the adapter against the peer ---

// Records the login reports of the headset listener.
class ReportingFinder : public softphone_hub::IInstalledSPFinder {
public:
    bool CheckForChangeInInstalledSPList(const std::string&, bool) override { return false; }
    bool getSPInstalledStatus(const std::string&) override { return false; }
    common_utils::SoftphoneInfoList GetSupportedSPList() override { return {}; }
    void UpdateSPLoginStatus(const std::string& name, const std::string& vendor, const std::string& version,
                             bool loggedIn) override {
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back(name + "|" + vendor + "|" + version + "|" + (loggedIn ? "in" : "out"));
    }
    void SetDefaultSP(const std::string&) override {}
    void AddSPInfo(std::shared_ptr<sfclassdefs::CSoftphoneInfo>) override {}
    bool IsMicrosoftTeamRunning() override { return false; }
    bool IsSFBRunning() override { return false; }
    void destroy() override {}

    Strings Reports() const {
        std::lock_guard<std::mutex> lock(mutex);
        return reports;
    }

private:
    mutable std::mutex mutex;
    Strings reports;
};

std::string Notification(const std::string& event, const std::string& parameters = "") {
    return R"({"notification": {"event": ")" + event + "\"" +
           (parameters.empty() ? "" : ", \"parameters\": " + parameters) + "}}";
}

class UcOneBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.AddBundle("Communicator", "22.1");
        ASSERT_TRUE(executor.Running());
        GetDeviceSimulator().Reset();
        GetDeviceSimulator().AttachHeadset(MakeDevice("hs-1", "Evolve 75", 0x1395, 1));
    }
    void TearDown() override {
        if (adapter) adapter->Destroy();
        adapter.reset();
        GetDeviceSimulator().WaitUntilIdle();
        GetDeviceSimulator().Reset();
    }

    void Create(int intervalMs) {
        adapter = CBroadSoftImpl::CreateInstance(log, "Communicator", finder, intervalMs, 0ms);
    }

    // The recorded calls of one operation of the UC-One softphone, as texts, once count of them came.
    Strings Recorded(const std::string& operation, size_t count = 1) {
        auto texts = [&] {
            Strings out;
            for (const auto& call : GetDeviceSimulator().Recorded(operation)) {
                if (call.target != "Communicator") continue;
                std::string text = call.operation;
                for (const auto& arg : call.args) text += " " + arg;
                out.push_back(text);
            }
            return out;
        };
        hub_test::WaitUntil([&] { return texts().size() >= count; });
        return texts();
    }

    // Registered, channel open, subscribed and signed in with session s1.
    void SignIn(UcOnePeer& peer) {
        Create(500);
        ASSERT_TRUE(peer.Wait("connect"));
        ASSERT_TRUE(peer.Wait("channel"));
        ASSERT_TRUE(peer.Push(Notification("registration", R"({"accepted": true})")));
        ASSERT_TRUE(peer.Wait("api"));
        ASSERT_TRUE(peer.Push(Notification("SessionCapabilities", R"({"capabilities": "VoiceCall,Chat"})")));
        ASSERT_EQ(Recorded("SendLoginEvent"), Strings{"SendLoginEvent"});
    }

    Strings Press(UcOnePeer& peer, HeadsetButton button) {
        EXPECT_TRUE(GetDeviceSimulator().PressButton(button));
        auto api = peer.Wait("api");
        return api ? UcOnePeer::Params(api) : Strings{};
    }

    hub_test::AppsRoot root;
    hub_test::LibraryExecutor executor;
    std::shared_ptr<kolt_test::KeepingLog> log = std::make_shared<kolt_test::KeepingLog>();
    std::shared_ptr<ReportingFinder> finder = std::make_shared<ReportingFinder>();
    std::shared_ptr<CBroadSoftImpl> adapter;
};

TEST_F(UcOneBridgeTest, RegistersSubscribesAndSignsInOnCallCapability) {
    UcOnePeer peer;
    Create(500);
    auto connect = peer.Wait("connect");
    ASSERT_TRUE(connect);
    EXPECT_EQ(
        connect->getValue<std::string>("body"),
        R"({"localized_strings":{"en":{"description":"Add-in for supporting KOLT USB devices","name":"KOLT Add-in",)"
        R"("vendor":"KOLT"}},"usb_headset":"true","uuid":"6F1B3C2A-9D4E-4A7B-8C51-2E0F7A93D46B",)"
        R"("version":"12.4.0.5478"})");
    EXPECT_EQ(connect->getValue<std::string>("content_type"), "application/json");
    auto channel = peer.Wait("channel");
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->getValue<std::string>("path"), "/channel?session_id=s1");

    // Not accepted: no subscription; accepted: one, in order.
    ASSERT_TRUE(peer.Push(Notification("registration", R"({"accepted": false})")));
    ASSERT_TRUE(peer.Push(Notification("registration", R"({"accepted": true})")));
    auto subscribe = peer.Wait("api");
    ASSERT_TRUE(subscribe);
    EXPECT_EQ(UcOnePeer::Params(subscribe),
              (Strings{"events=ContactChanges,PresenceChanges,Calls", "session_id=s1", "cmd=SubscribeEvents"}));
    EXPECT_FALSE(peer.Comes("api", 300ms));

    // "call" in lower case is no call capability; a call before sign-in goes nowhere.
    ASSERT_TRUE(peer.Push(Notification("SessionCapabilities", R"({"capabilities": "call"})")));
    ASSERT_TRUE(peer.Push(
        Notification("CallState", R"({"contact_id": 1, "id": 3, "direction": "incoming", "state": "ringing"})")));
    ASSERT_TRUE(peer.PushBinary(Notification("heartbeat")));
    ASSERT_TRUE(peer.Push(Notification("heartbeat")));
    ASSERT_TRUE(hub_test::WaitUntil([&] { return log->Has("Recieved HeartBeat"); }));
    EXPECT_EQ(log->Count("Recieved HeartBeat"), 1); // the binary one reached no listener
    GetDeviceSimulator().WaitUntilIdle();
    EXPECT_TRUE(Recorded("SendLoginEvent", 0).empty());
    EXPECT_TRUE(Recorded("SendIncomingCallEvent", 0).empty());

    ASSERT_TRUE(peer.Push(Notification("SessionCapabilities", R"({"capabilities": "xCallx"})")));
    EXPECT_EQ(Recorded("SendLoginEvent"), Strings{"SendLoginEvent"});
    // The library answers the login; the finder hears it with the bundle's version.
    ASSERT_TRUE(hub_test::WaitUntil([&] { return !finder->Reports().empty(); }));
    EXPECT_EQ(finder->Reports().front(), "Communicator|BroadSoft|22.1|in");
    EXPECT_EQ(log->Dump().find("s1"), std::string::npos) << "the session id is never logged";
}

TEST_F(UcOneBridgeTest, CallStatesReachTheHeadsetAndPressesReachUcOne) {
    UcOnePeer peer;
    SignIn(peer);

    ASSERT_TRUE(peer.Push(
        Notification("CallState", R"({"contact_id": 1, "id": 5, "direction": "incoming", "state": "ringing"})")));
    EXPECT_EQ(Recorded("SendIncomingCallEvent"), Strings{"SendIncomingCallEvent 5"});
    EXPECT_EQ(Press(peer, HeadsetButton::Answer), (Strings{"id=5", "session_id=s1", "cmd=CallAnswer"}));

    ASSERT_TRUE(peer.Push(Notification("CallState", R"({"contact_id": 1, "id": 5, "state": "open"})")));
    EXPECT_EQ(Recorded("SendActiveCallEvent"), Strings{"SendActiveCallEvent 5"});
    EXPECT_EQ(Press(peer, HeadsetButton::Mute), (Strings{"id=5", "session_id=s1", "mute=1", "cmd=CallMute"}));
    ASSERT_TRUE(peer.Push(Notification("CallMuteState", R"({"muted": "true"})")));
    EXPECT_EQ(Recorded("SendMuteStatus"), Strings{"SendMuteStatus true"});

    EXPECT_EQ(Press(peer, HeadsetButton::Hold), (Strings{"id=5", "session_id=s1", "hold=1", "cmd=CallHold"}));
    ASSERT_TRUE(peer.Push(Notification("CallState", R"({"contact_id": 1, "id": 5, "state": "onhold"})")));
    EXPECT_EQ(Recorded("SendHoldCallEvent"), Strings{"SendHoldCallEvent 5"});
    EXPECT_EQ(Press(peer, HeadsetButton::Resume), (Strings{"id=5", "session_id=s1", "hold=0", "cmd=CallHold"}));
    ASSERT_TRUE(peer.Push(Notification("CallState", R"({"contact_id": 1, "id": 5, "state": "open"})")));
    EXPECT_EQ(Recorded("SendActiveCallEvent", 2).size(), 2u);

    ASSERT_TRUE(peer.Push(Notification("CallState", R"({"contact_id": 1, "id": 5, "state": "closed"})")));
    EXPECT_EQ(Recorded("SendEndCallEvent"), Strings{"SendEndCallEvent 5"});

    // Redial repeats the last outgoing call, only while preferred.
    ASSERT_TRUE(peer.Push(
        Notification("NewCall", R"({"contact_id": 12, "id": 6, "address": "200", "direction": "outgoing"})")));
    EXPECT_EQ(Recorded("SendOutgoingCallEvent"), Strings{"SendOutgoingCallEvent 6"});
    ASSERT_TRUE(peer.Push(Notification("CallState", R"({"contact_id": 12, "id": 6, "state": "closed"})")));
    EXPECT_EQ(Recorded("SendEndCallEvent", 2).size(), 2u);
    GetDeviceSimulator().WaitUntilIdle();
    EXPECT_TRUE(GetDeviceSimulator().PressButton(HeadsetButton::Redial));
    ASSERT_TRUE(hub_test::WaitUntil([&] { return log->Has("Softphone not set as Preferred SP.", 3); }));
    EXPECT_FALSE(peer.Comes("api", 300ms));
    adapter->SetIsPreferredSP(true);
    EXPECT_EQ(Press(peer, HeadsetButton::Redial),
              (Strings{"contact_id=12", "addr=200", "type=VoIPCall", "session_id=s1", "cmd=StartCommunication"}));
}

TEST_F(UcOneBridgeTest, SilentCommandTimesOutAndTheNextIsServed) {
    UcOnePeer peer;
    SignIn(peer);
    peer.SetApi("silent");
    auto start = std::chrono::steady_clock::now();
    adapter->AcceptBroadSoftCall("5"); // as the device library's thread would
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(peer.Wait("api"));
    EXPECT_TRUE(log->Has("End"));

    peer.SetApi("200");
    adapter->EndBroadSoftCall("5");
    auto api = peer.Wait("api");
    ASSERT_TRUE(api);
    EXPECT_EQ(UcOnePeer::Params(api), (Strings{"id=5", "session_id=s1", "cmd=CallHangup"}));
    EXPECT_TRUE(log->Has("Success : Sending Call Event to Broadsoft"));
}

TEST_F(UcOneBridgeTest, ClosedChannelSignsOutAndRegistersAgain) {
    UcOnePeer peer;
    SignIn(peer);
    peer.SetConnect(R"("answer": "already")");
    peer.CloseChannel();
    EXPECT_EQ(Recorded("SendLogoutEvent"), Strings{"SendLogoutEvent"});
    auto first = peer.Wait("connect");
    ASSERT_TRUE(first);
    // "Already connected" is no session: asked again one interval later.
    auto second = peer.Wait("connect");
    ASSERT_TRUE(second);
    const double gap = second->getValue<double>("t") - first->getValue<double>("t");
    EXPECT_GE(gap, 0.45);
    EXPECT_LT(gap, 3.0); // not the refresh of minutes
    ASSERT_TRUE(hub_test::WaitUntil([&] { return finder->Reports().size() >= 2; }));
    EXPECT_EQ(finder->Reports()[1], "Communicator|BroadSoft|22.1|out");

    // A new session opens a new channel.
    peer.SetConnect(R"("answer": "201", "session_id": "s2")");
    auto channel = peer.Wait("channel");
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->getValue<std::string>("path"), "/channel?session_id=s2");
}

TEST_F(UcOneBridgeTest, RefusedAnswersAndUnsafeSessionIdsRegisterAgain) {
    UcOnePeer peer;
    peer.SetConnect(R"("answer": "201", "session_id": "a&b")");
    Create(500);
    ASSERT_TRUE(peer.Wait("connect"));
    peer.SetConnect(R"("answer": "403")");
    ASSERT_TRUE(peer.Wait("connect"));
    peer.SetConnect(R"("answer": "201", "body": "")");
    ASSERT_TRUE(peer.Wait("connect"));
    peer.SetConnect(R"("answer": "201", "body": "[1]")");
    ASSERT_TRUE(peer.Wait("connect"));
    peer.SetConnect(R"("answer": "silent")");
    ASSERT_TRUE(peer.Wait("connect"));
    peer.SetConnect(R"("answer": "201", "session_id": "s1.~_-")");
    auto channel = peer.Wait("channel");
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->getValue<std::string>("path"), "/channel?session_id=s1.~_-");
    EXPECT_EQ(log->Dump().find("a&b"), std::string::npos);
}

TEST_F(UcOneBridgeTest, ClientListeningLaterIsFoundOneIntervalAfterTheRefusal) {
    UcOnePeer peer(true);
    Create(1500);
    ASSERT_TRUE(hub_test::WaitUntil(
        [&] { return log->CountPrefix("Recieved connection refused exception with code : ", 0) == 1; }));
    const auto refused = std::chrono::steady_clock::now();
    peer.Listen();
    ASSERT_TRUE(peer.Wait("connect"));
    // The next attempt, not a later one.
    const auto gap = std::chrono::steady_clock::now() - refused;
    EXPECT_GE(gap, 1400ms);
    EXPECT_LT(gap, 2900ms);
    EXPECT_EQ(log->CountPrefix("Recieved connection refused exception with code : "), 1);
}

TEST_F(UcOneBridgeTest, DestroyBetweenAttemptsReturnsAtOnceAndInstancesFollowDestroy) {
    Create(60000); // nothing listens: the first attempt is refused, the next is a minute away
    ASSERT_TRUE(hub_test::WaitUntil(
        [&] { return log->CountPrefix("Recieved connection refused exception with code : ") == 1; }));
    EXPECT_EQ(CBroadSoftImpl::CreateInstance(nullptr, "Other", nullptr, 1), adapter);
    EXPECT_EQ(adapter->GetID(), "Communicator");
    auto start = std::chrono::steady_clock::now();
    adapter->Destroy();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(log->Has("End PerformRegistration"));
    auto next = CBroadSoftImpl::CreateInstance(log, "Communicator", finder, 60000, 0ms);
    EXPECT_NE(next, adapter);
    next->Destroy();
}

TEST_F(UcOneBridgeTest, DisconnectDuringTheFirstConnectDelayEndsTheClientThread) {
    UcOnePeer peer;
    CBroadSoftWebSocketClient client(log, "ws://127.0.0.1:5505", "s1", 10s);
    client.ConnectWebSocket();
    auto start = std::chrono::steady_clock::now();
    client.DisconnectWebSocket();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    client.DisconnectWebSocket(); // a second time does nothing
    EXPECT_FALSE(peer.Comes("channel", 300ms));
}

} // namespace
} // namespace kolt_sdk::uconebridge
