// Settings, device and agent requests over the UI websocket, and notifications reaching the clients.

#include "tests/sdk/uibridge/bridge_fixture.h"

namespace {

using namespace uibridge_test;

const std::string TWO_BLANKS = "' attribute in  ";

class SettingsTest : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        Start();
        peer = Connect();
    }
    void TearDown() override {
        // Gone before listening stops, so stopping does not wait out the client's close handshake.
        peer.reset();
        BridgeTest::TearDown();
    }
    // The reply's "data" to one request.
    std::string Ask(const std::string& cmd, const std::string& data) {
        peer->Send(Request(cmd, data));
        auto reply = peer->Receive();
        if (!reply) return "no reply: " + peer->LastEvent();
        std::smatch match;
        static const std::regex envelope(
            R"(\{"cmd":"[^"]*","data":(.*),"timestamp":"[0-9]+","type":"response","version":"2\.0"\})");
        return std::regex_match(*reply, match, envelope) ? std::string(match[1]) : "not a response: " + *reply;
    }
    size_t CallsOf(const std::string& prefix) const {
        auto calls = fake->Calls();
        return std::count_if(calls.begin(), calls.end(),
                             [&](const std::string& call) { return call.compare(0, prefix.size(), prefix) == 0; });
    }
    std::string LastCall() const {
        auto calls = fake->Calls();
        return calls.empty() ? "" : calls.back();
    }

    std::unique_ptr<WssPeer> peer;
};

TEST_F(SettingsTest, SetCCSettingsHandsOverWhatItRead) {
    struct Case {
        std::string data;
        std::string call;
    };
    const std::vector<Case> cases = {
        {R"({"AlwaysAudio":{"AlwaysAudio":"ON"}})", "GetCCSettingsFromUI  1"},
        {R"({"AlwaysAudio":{"AlwaysAudio":"oN"}})", "GetCCSettingsFromUI  1"},
        {R"({"AlwaysAudio":{"AlwaysAudio":"off"}})", "GetCCSettingsFromUI  0"},
        {R"({"AlwaysAudio":{"AlwaysAudio":"OFF"}})", "GetCCSettingsFromUI  0"},
        {R"({"AlwaysAudio":{"AlwaysAudio":"yes"}})", "GetCCSettingsFromUI  -1"},
        {R"({"AlwaysAudio":{}})", "GetCCSettingsFromUI  -1"},
        {R"({"DefaultSP":{}})", "GetCCSettingsFromUI None -1"},
        {R"({"DefaultSP":{"SPName":""}})", "GetCCSettingsFromUI None -1"},
        {R"({"DefaultSP":{"SPVendor":"Zoom"}})", "GetCCSettingsFromUI None -1"},
        {R"({"DefaultSP":{"SPName":"Zoom","SPVendor":"Zoom"},"AlwaysAudio":{"AlwaysAudio":"on"}})",
         "GetCCSettingsFromUI Zoom 1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ask("setCCSettings", c.data), "{}") << c.data;
        EXPECT_EQ(LastCall(), c.call) << c.data;
    }
    // The reply is the orchestrator's result.
    fake->Configure([](auto& answers) { answers.ccResult = R"({"DefaultSP":"SUCCESS","AlwaysAudio":"FAILURE"})"; });
    EXPECT_EQ(Ask("setCCSettings", R"({"DefaultSP":{"SPName":"Zoom"}})"),
              R"({"AlwaysAudio":"FAILURE","DefaultSP":"SUCCESS"})");
}

TEST_F(SettingsTest, SetCCSettingsErrors) {
    EXPECT_EQ(Ask("setCCSettings", "{}"),
              R"({"error":"Missed mandatory json value for 'data)" + TWO_BLANKS + R"(setCCSettings request"})");
    EXPECT_EQ(Ask("setCCSettings", "\"\""),
              R"({"error":"Empty json value for 'data)" + TWO_BLANKS + R"(setCCSettings request"})");
    EXPECT_EQ(CallsOf("GetCCSettingsFromUI"), 0u);
    // Members of the wrong kind are answered as JSON errors, and the client is served on.
    for (const char* data : {R"({"AlwaysAudio":"on"})", R"({"DefaultSP":"Zoom"})", "[1]", "\"text\""}) {
        std::string reply = Ask("setCCSettings", data);
        EXPECT_EQ(reply.rfind(R"({"error":"Exception in setCCSettings :)", 0), 0u) << data << " " << reply;
    }
    EXPECT_EQ(CallsOf("GetCCSettingsFromUI"), 0u);
    EXPECT_EQ(Ask("heartBeatMsg", "{}"), R"({"status":"alive"})");
}

TEST_F(SettingsTest, SetDeviceStateNeedsBothMembers) {
    const std::string device =
        R"({"error":"Mandatory json value for 'DeviceInstanceID)" + TWO_BLANKS + R"(setDeviceState request"})";
    const std::string status =
        R"({"error":"Mandatory json value for 'status)" + TWO_BLANKS + R"(setDeviceState request"})";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{}", device},
        {R"({"State":"on"})", device},
        {R"({"DeviceInstanceID":"hs-1"})", status},
        {"\"\"", R"({"error":"Empty json value for 'data)" + TWO_BLANKS + R"(setDeviceState request"})"},
    };
    for (const auto& [data, reply] : cases) EXPECT_EQ(Ask("setDeviceState", data), reply) << data;
    EXPECT_EQ(CallsOf("NotifyDeviceState"), 0u);
    EXPECT_EQ(Ask("setDeviceState", R"({"State":"upgrading","DeviceInstanceID":"hs-1"})"), R"({"Status":"SUCCESS"})");
    EXPECT_EQ(LastCall(), "NotifyDeviceState hs-1 upgrading");
}

TEST_F(SettingsTest, BusylightAndUpdateRequestsPassTheTextOn) {
    fake->Configure([](auto& answers) {
        answers.blConfig = R"({"Ringtone":"3","RingingVolume":"2"})";
        answers.setBLResult = R"({"Ringtone":"SUCCESS"})";
        answers.upgradeResult = R"({"Upgrade":"Started"})";
    });
    EXPECT_EQ(Ask("getKBLSettings", "{}"), R"({"RingingVolume":"2","Ringtone":"3"})");
    EXPECT_EQ(Ask("setKBLSettings", R"({"Ringtone":"4"})"), R"({"Ringtone":"SUCCESS"})");
    EXPECT_EQ(LastCall(), R"(SetBLConfig {"Ringtone":"4"})");
    EXPECT_EQ(Ask("setDeviceUpdates", R"({"kind":2})"), R"({"Upgrade":"Started"})");
    EXPECT_EQ(LastCall(), R"(NotifyDeviceUpgrade {"kind":2})");

    EXPECT_EQ(Ask("setDeviceUpdates", "\"\""),
              R"({"error":"Empty 'data' attribute received in setDeviceUpdates request"})");
    EXPECT_EQ(Ask("setKBLSettings", "\"\""),
              R"({"error":"Empty json value for 'data)" + TWO_BLANKS + R"(setKBLSettings request"})");

    fake->Configure([](auto& answers) { answers = {}; });
    EXPECT_EQ(Ask("getKBLSettings", "{}"), "{}");
    EXPECT_EQ(Ask("setKBLSettings", R"({"Ringtone":"4"})"), "{}");
    EXPECT_EQ(Ask("setDeviceUpdates", R"({"kind":2})"), "{}");
    // A result that is not JSON: the orchestrator acted, the client hears of the error.
    fake->Configure([](auto& answers) { answers.setBLResult = "broken"; });
    std::string reply = Ask("setKBLSettings", R"({"Ringtone":"4"})");
    EXPECT_EQ(reply.rfind(R"({"error":"Exception in setKBLSettings :)", 0), 0u) << reply;
}

TEST_F(SettingsTest, TheAgentGetsNoNotifications) {
    auto other = Connect();
    EXPECT_EQ(Ask("agentRegisterMsg", "{}"), R"({"status":"registered"})");
    nativeUI->DefaultSoftphoneChanged("Zoom");
    auto notification = peer->Receive();
    ASSERT_TRUE(notification.has_value()) << peer->LastEvent();
    EXPECT_NE(notification->find("MSG_CC_Default_SP_Changed"), std::string::npos);
    ASSERT_TRUE(other->Receive().has_value()) << other->LastEvent();

    EXPECT_EQ(Ask("agentRegisterMsg", R"({"agentName":"KOLTAgent"})"), R"({"status":"registered"})");
    EXPECT_EQ(Ask("heartBeatMsg", "{}"), R"({"status":"alive"})");
    nativeUI->DefaultSoftphoneChanged("Teams");
    auto reached = other->Receive();
    ASSERT_TRUE(reached.has_value()) << other->LastEvent();
    EXPECT_NE(reached->find("\"SPName\":\"Teams\""), std::string::npos) << *reached;
    // The agent's next message is the answer to its next request, not the notification.
    EXPECT_EQ(Ask("heartBeatMsg", "{}"), R"({"status":"alive"})");
    EXPECT_EQ(Ask("agentRegisterMsg", "\"\""),
              R"({"error":"Empty json value for 'data)" + TWO_BLANKS + R"(agentRegisterMsg request"})");
}

TEST_F(SettingsTest, ChangedSettingsReachEveryClientButTheAgentBeforeTheAnswer) {
    auto agent = Connect();
    agent->Send(Request("agentRegisterMsg", R"({"agentName":"KOLTAgent"})"));
    ASSERT_TRUE(agent->Receive().has_value()) << agent->LastEvent();
    auto other = Connect();
    const std::string settings = R"({"AlwaysAudio":{"AlwaysAudio":"ON"},"DefaultSP":{"SPName":"Zoom"}})";
    // Weak: the stand-in is held by the clients' handlers, which NativeUI's connection handler holds.
    std::weak_ptr<kolt_sdk::uibridge::INativeUI> native = nativeUI;
    fake->Configure([&](auto& answers) {
        answers.ccSettings = settings;
        answers.onGetCCSettings = [native](const std::string& text) {
            if (auto ui = native.lock()) ui->CCSettingsChanged(text);
        };
    });
    peer->Send(Request("getCCSettings"));
    auto first = peer->Receive();
    auto second = peer->Receive();
    ASSERT_TRUE(first && second) << peer->LastEvent();
    EXPECT_NE(first->find("\"type\":\"notification\""), std::string::npos) << *first;
    EXPECT_NE(first->find("\"SettingsChanged\":" + settings), std::string::npos) << *first;
    EXPECT_TRUE(IsResponse(*second, "getCCSettings", settings)) << *second;
    auto seen = other->Receive();
    ASSERT_TRUE(seen.has_value()) << other->LastEvent();
    EXPECT_NE(seen->find("MSG_CC_SETTINGS_CHANGED"), std::string::npos);

    agent->Send(Request("heartBeatMsg"));
    auto answer = agent->Receive();
    ASSERT_TRUE(answer.has_value()) << agent->LastEvent();
    EXPECT_TRUE(IsResponse(*answer, "heartBeatMsg", R"({"status":"alive"})")) << *answer;
}

} // namespace
