// Notifications as NativeUI writes them, handed to a stand-in connection handler.

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/uibridge/native_ui.h"
#include "tests/sdk/uibridge/uibridge_test_support.h"

namespace {

using kolt_sdk::HeadsetInfo;
using kolt_sdk::uibridge::IUIConnectionHandler;
using kolt_sdk::uibridge::NativeUI;
using uibridge_test::KeepingLog;

class RecordingConnections : public IUIConnectionHandler {
public:
    bool StartUIServices(std::string& error) override {
        error = "no port";
        ++starts;
        return false;
    }
    void StopUIServices() override { ++stops; }
    void SendWVNotifications(const std::string& text) const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.push_back(text);
    }
    std::vector<std::string> Texts() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }
    int starts = 0;
    int stops = 0;

private:
    mutable std::mutex m_mutex;
    mutable std::vector<std::string> m_texts;
};

// The notification's "data" member when the text is a compact notification envelope with it.
std::string Data(const std::string& text) {
    std::smatch match;
    static const std::regex envelope(
        R"(\{"cmd":"SDKEvent","data":(.*),"timestamp":"[0-9]+","type":"notification","version":"2\.0"\})");
    return std::regex_match(text, match, envelope) ? std::string(match[1]) : "not an envelope: " + text;
}

class NativeUITest : public ::testing::Test {
protected:
    std::shared_ptr<KeepingLog> log = std::make_shared<KeepingLog>();
    std::shared_ptr<RecordingConnections> connections = std::make_shared<RecordingConnections>();
    NativeUI native{log, connections};
};

TEST_F(NativeUITest, NotificationsWithTheirMembersInByteOrder) {
    native.HSIconStateChanged(UiRecords::HS_IN_USE);
    native.HSIconStateChanged(static_cast<UiRecords::HSIconState>(6));
    native.HSIconStateChanged(static_cast<UiRecords::HSIconState>(-1));
    native.HeadsetConnChanged(false, HeadsetInfo{"Evolve 75", "VID_1395&PID_00a0", "hs-1", true});
    native.CallControlTerminated();
    native.DefaultSoftphoneChanged("Zoom");
    native.SendSPPresenceStateToUI("hs-1", "DoNotDisturb");
    native.SendSPPresenceStateToUI("hs-1", "Lunch");
    native.SendSFNewMessageDetailsToUI("hs-2");
    native.SendCallDetailsToUI("", "", "", "", "", "");
    native.SendCallDetailsToUI("Teams", "Evolve 75", "hs-1", "Incoming", "t0", "t1");
    native.CCSettingsChanged(R"({"DefaultSP":"Zoom","AlwaysAudio":"ON"})");
    native.KBLSettingsChanged(R"({"Ringtone":"SUCCESS"})");

    const std::vector<std::string> expected = {
        R"({"EventType":"MSG_CC_State_Changed","IconState":"HSInUse"})",
        R"({"EventType":"MSG_CC_State_Changed","IconState":"HSIconStateNone"})",
        R"({"EventType":"MSG_CC_State_Changed","IconState":"HSIconStateNone"})",
        R"({"EventType":"MSG_CC_HS_Connection_Change","HSConnected":"NO","HSDetails":{"DeviceInstance":"hs-1","DualSoftphoneSupport":"YES","HSName":"Evolve 75"}})",
        R"({"EventType":"MSG_CC_APP_Terminated"})",
        R"({"EventType":"MSG_CC_Default_SP_Changed","SPName":"Zoom"})",
        R"({"DeviceInstanceID":"hs-1","EventType":"MSG_CC_SFStatus_Changed","SFStatus":"SOFTPHONE_DND"})",
        R"({"DeviceInstanceID":"hs-1","EventType":"MSG_CC_SFStatus_Changed","SFStatus":"Available"})",
        R"({"DeviceInstanceID":"hs-2","EventType":"MSG_CC_SF_NEW_MESSAGE"})",
        R"({"CallDetails":{"CallDirection":"","DeviceInstanceID":"","DeviceName":"","EndTime":"","SPName":"","StartTime":""},"EventType":"MSG_CC_CALL_DETAILS"})",
        R"({"CallDetails":{"CallDirection":"Incoming","DeviceInstanceID":"hs-1","DeviceName":"Evolve 75","EndTime":"t1","SPName":"Teams","StartTime":"t0"},"EventType":"MSG_CC_CALL_DETAILS"})",
        R"({"EventType":"MSG_CC_SETTINGS_CHANGED","SettingsChanged":{"AlwaysAudio":"ON","DefaultSP":"Zoom"}})",
        R"({"EventType":"MSG_CC_SETTINGS_CHANGED","SetKBLSettings":{"Ringtone":"SUCCESS"}})",
    };
    auto texts = connections->Texts();
    ASSERT_EQ(texts.size(), expected.size());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(Data(texts[i]), expected[i]) << i;
}

TEST_F(NativeUITest, OnlyTheSoftphoneListIsIndented) {
    native.SoftphoneConnChanged({});
    native.SoftphoneConnChanged({UiRecords::UISoftphonepDetails("Zoom", "", "5.1", "Zoom")});
    auto texts = connections->Texts();
    ASSERT_EQ(texts.size(), 2u);
    for (const auto& text : texts) {
        EXPECT_NE(text.find("\n  \"cmd\": \"SDKEvent\""), std::string::npos) << text;
        EXPECT_NE(text.find("\"EventType\": \"MSG_CC_SF_List_Changed\""), std::string::npos) << text;
    }
    // The white space inside the empty array is the JSON library's.
    EXPECT_TRUE(std::regex_search(texts[0], std::regex(R"("ConnSP": \[\s*\])"))) << texts[0];
    EXPECT_NE(texts[1].find("\"SPName\": \"Zoom\""), std::string::npos) << texts[1];
}

TEST_F(NativeUITest, SettingsThatAreNotAnObjectSendNothing) {
    for (const char* text : {"[1,2]", "not json", "", "\"text\"", "null"}) {
        native.CCSettingsChanged(text);
        native.KBLSettingsChanged(text);
    }
    EXPECT_TRUE(connections->Texts().empty());
    EXPECT_EQ(log->CountPrefix("Settings are not a JSON object: "), 10) << log->Dump();

    // The same settings twice: two notifications.
    native.CCSettingsChanged(R"({"DefaultSP":"None"})");
    native.CCSettingsChanged(R"({"DefaultSP":"None"})");
    EXPECT_EQ(connections->Texts().size(), 2u);
}

TEST_F(NativeUITest, RecordingSendsNothing) {
    native.SendConnectedHSListToUI({HeadsetInfo{"Evolve 75", "", "hs-1", false}});
    native.SendAvailableSPListToUI({UiRecords::UISoftphonepDetails("Zoom", "", "5.1", "Zoom")});
    native.SendApplicationStateToUI(7);
    EXPECT_TRUE(connections->Texts().empty());
    EXPECT_EQ(native.GetApplicationStateText(), "APP_STATE_IN_CALL");
    native.SendApplicationStateToUI(0);
    EXPECT_EQ(native.GetApplicationStateText(), "APP_STATE_IDLE");
    EXPECT_NE(native.GetHeadsetListText().find("\"HSName\": \"Evolve 75\""), std::string::npos);
    EXPECT_NE(native.GetSoftphoneListText().find("\"SPName\": \"Zoom\""), std::string::npos);
}

// The recording operations come from different threads at once.
TEST_F(NativeUITest, RecordingFromSeveralThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i) {
                native.SendApplicationStateToUI((i + t) % 2);
                native.SendConnectedHSListToUI({HeadsetInfo{"H" + std::to_string(t), "", "hs", true}});
                native.SendAvailableSPListToUI({});
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::string state = native.GetApplicationStateText();
    EXPECT_TRUE(state == "APP_STATE_IDLE" || state == "APP_STATE_IN_CALL") << state;
}

TEST_F(NativeUITest, ListenerThroughTheConnectionHandler) {
    std::string error;
    EXPECT_FALSE(native.StartUIListener(error));
    EXPECT_EQ(error, "no port");
    native.StopUIListener();
    EXPECT_EQ(connections->starts, 1);
    EXPECT_EQ(connections->stops, 1);

    NativeUI alone(log, nullptr);
    EXPECT_FALSE(alone.StartUIListener(error));
    alone.StopUIListener();
    alone.CallControlTerminated();
}

} // namespace
