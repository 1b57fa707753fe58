// The Zoom bridge between the Zoom client SDK stand-in and the device library stand-in: Zoom's audio and
// presence reports become call events under the id "1", headset presses become Zoom audio commands, and
// the adapter logs in and out with the Zoom client.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/callcontrol/simulator.h"
#include "platform/zoomsdk/simulator.h"
#include "sdk/adapters/zoom/zoom_call_control_listener.h"
#include "sdk/adapters/zoom/zoom_impl.h"
#include "tests/support/keeping_log.h"

namespace kolt_sdk::zoombridge {
namespace {

using kolt::callcontrol::simulator::GetDeviceSimulator;
using kolt::callcontrol::simulator::HeadsetButton;
using kolt::callcontrol::simulator::MakeDevice;
using zoomsdk::simulator::GetZoomSimulator;
using zoomsdk::simulator::MakeAudio;
using zoomsdk::simulator::MakePresence;

// Records the login reports of the listener; the only finder operation the bridge uses.
class LoginFinder : public softphone_hub::IInstalledSPFinder {
public:
    bool CheckForChangeInInstalledSPList(const std::string&, bool) override { return false; }
    bool getSPInstalledStatus(const std::string&) override { return false; }
    common_utils::SoftphoneInfoList GetSupportedSPList() override { return {}; }
    void UpdateSPLoginStatus(const std::string& name, const std::string& vendor, const std::string& version,
                             bool loggedIn) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.push_back(name + "|" + vendor + "|" + version + "|" + (loggedIn ? "in" : "out"));
    }
    void SetDefaultSP(const std::string&) override {}
    void AddSPInfo(std::shared_ptr<sfclassdefs::CSoftphoneInfo>) override {}
    bool IsMicrosoftTeamRunning() override { return false; }
    bool IsSFBRunning() override { return false; }
    void destroy() override {}

    std::vector<std::string> Reports() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_reports;
};

// Set once an adapter existed in this process: the SDK's device record is all-zero only before.
bool g_adapterMadeBefore = false;

class ZoomBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Devices().Reset();
        Zoom().Reset();
    }
    void TearDown() override {
        if (adapter) adapter->Destroy();
        adapter.reset();
        Idle();
        Devices().Reset();
        Zoom().Reset();
    }

    static kolt::callcontrol::simulator::IDeviceSimulator& Devices() { return GetDeviceSimulator(); }
    static zoomsdk::simulator::IZoomSimulator& Zoom() { return GetZoomSimulator(); }

    void Create() {
        adapter = CZoomImpl::CreateInstance(log, finder);
        g_adapterMadeBefore = true;
        Idle();
    }
    // Reports lead to device events and presses to reports: wait until both sides are quiet.
    static void Idle() {
        for (int round = 0; round < 4; ++round) {
            ASSERT_TRUE(Zoom().WaitUntilIdle());
            ASSERT_TRUE(Devices().WaitUntilIdle());
        }
    }
    static void Audio(std::initializer_list<int> statuses) {
        for (int status : statuses) Zoom().ReportAudio(MakeAudio(status));
        Idle();
    }
    // What the bridge told the device library for "Zoom": "<operation> <args>", Send* operations only.
    static std::vector<std::string> Events() {
        std::vector<std::string> events;
        for (const auto& call : Devices().Recorded()) {
            if (call.target != "Zoom" || call.operation.rfind("Send", 0) != 0) continue;
            std::string text = call.operation;
            for (const auto& arg : call.args) text += " " + arg;
            events.push_back(text);
        }
        return events;
    }
    static std::vector<std::vector<std::string>> Commands() {
        std::vector<std::vector<std::string>> commands;
        for (const auto& call : Zoom().Recorded("SetAudioCmd")) commands.push_back(call.args);
        return commands;
    }

    std::shared_ptr<kolt_test::KeepingLog> log = std::make_shared<kolt_test::KeepingLog>();
    std::shared_ptr<LoginFinder> finder = std::make_shared<LoginFinder>();
    std::shared_ptr<CZoomImpl> adapter;
};

TEST_F(ZoomBridgeTest, AudioReportsBecomeCallEventsUnderOneId) {
    Create();
    Devices().ClearRecorded();
    Audio({5});
    EXPECT_EQ(Events(), std::vector<std::string>{"SendIncomingCallEvent 1"});
    Audio({2});
    EXPECT_EQ(adapter->GetActiveCallCount(), 1);
    EXPECT_EQ(CZoomImpl::GetActiveCallID(), "1");
    Audio({6}); // outgoing while a call is active: nothing
    Audio({1});
    EXPECT_EQ(adapter->GetActiveCallCount(), 0);
    EXPECT_EQ(CZoomImpl::GetActiveCallID(), "");
    EXPECT_EQ(Events(),
              (std::vector<std::string>{"SendIncomingCallEvent 1", "SendActiveCallEvent 1", "SendEndCallEvent 1"}));
    EXPECT_EQ(log->Count("MSG_SP_ENDED = 1"), 1);
    EXPECT_EQ(log->CountPrefix("MSG_SP_OUTGOING"), 0);
    EXPECT_EQ(log->Count("Received audio cmd=6"), 1);

    Devices().ClearRecorded();
    Audio({3, 1}); // an end with no call counted still ends
    EXPECT_EQ(Events(), (std::vector<std::string>{"SendMuteStatus true", "SendEndCallEvent 1"}));
    EXPECT_EQ(adapter->GetActiveCallCount(), 0);

    Devices().ClearRecorded();
    Audio({4, 6, 0, 9, 8, 42});
    EXPECT_EQ(Events(), (std::vector<std::string>{"SendMuteStatus false", "SendOutgoingCallEvent 1"}));
    EXPECT_TRUE(log->Has("MSG_SP_OUTGOING1"));
    EXPECT_TRUE(log->Has("Unknown state"));
    EXPECT_TRUE(log->Has("ZoomAudio_HOOK_ON_FAILED"));
}

// After the headset ended one call, Zoom's next "active" tells whether another call went on.
TEST_F(ZoomBridgeTest, HeadsetEndThenActiveEndsTheFirstCallOnlyWithTwoCounted) {
    struct Case {
        int activeReports; // calls Zoom reported active before the press
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {3, {"SendEndCallEvent 1", "SendActiveCallEvent 1"}}, // count 2 after the press
        {2, {"SendActiveCallEvent 1"}},                       // count 1 after the press
    };
    for (const Case& c : cases) {
        Zoom().Reset();
        Zoom().SetConfirmCommands(false); // the Zoom client says nothing after the end
        Devices().Reset();
        Devices().AttachHeadset(MakeDevice("hs-1", "Evolve 75", 0x1395, 1));
        Create();
        for (int i = 0; i < c.activeReports; ++i) Audio({7, 2});
        ASSERT_EQ(adapter->GetActiveCallCount(), c.activeReports);
        ASSERT_TRUE(Devices().PressButton(HeadsetButton::End));
        Idle();
        EXPECT_EQ(adapter->GetActiveCallCount(), c.activeReports - 1);
        EXPECT_EQ(CZoomImpl::GetActiveCallID(), "");
        ASSERT_EQ(Commands().size(), 1u);
        EXPECT_EQ(Commands()[0][0], "1");

        Devices().ClearRecorded();
        Audio({7, 2});
        EXPECT_EQ(Events(), c.events) << c.activeReports;
        EXPECT_EQ(adapter->GetActiveCallCount(), 2) << c.activeReports;
        adapter->Destroy();
        adapter.reset();
        Idle();
    }
}

TEST_F(ZoomBridgeTest, DelegateForwardsOnlyChangedStatuses) {
    Create();
    Devices().ClearRecorded();
    Zoom().ReportAudio(MakeAudio(0)); // the delegate starts from 0: not forwarded
    Zoom().ReportPresence(MakePresence(0));
    Idle();
    EXPECT_EQ(log->CountPrefix("Received audio cmd="), 0);
    EXPECT_EQ(log->CountPrefix("Received presence cmd="), 0);
    EXPECT_EQ(log->CountPrefix("Result: 1 errorCode: 0 Status: 0"), 1); // logged, all the same

    auto other = MakeAudio(5);
    other.errorCode = 7;
    other.usbVid = 99;
    Zoom().ReportAudio(MakeAudio(5));
    Zoom().ReportAudio(other); // same status, other fields: still a repeat
    Audio({2, 5});
    EXPECT_EQ(Events(), (std::vector<std::string>{"SendIncomingCallEvent 1", "SendActiveCallEvent 1",
                                                  "SendIncomingCallEvent 1"}));
    EXPECT_TRUE(log->Has("Result: 1 errorCode: 7 Status: 5 usbVid: 99 usbPid: 0"));

    Devices().ClearRecorded();
    auto presence = MakePresence(1);
    presence.errorInfo = "fine";
    Zoom().ReportPresence(presence);
    Zoom().ReportPresence(MakePresence(1));
    Idle();
    EXPECT_EQ(Events(), std::vector<std::string>{"SendPresence Available"});
    EXPECT_TRUE(log->Has("Result: 1 errorCode: 0 errorInfo: fine Status: 1"));
    EXPECT_TRUE(log->Has("Result: 1 errorCode: 0 errorInfo:  Status: 1")); // no text from the framework
}

TEST_F(ZoomBridgeTest, PresenceStatusesBecomePresenceWords) {
    Create();
    struct Case {
        int status;
        const char* word; // nullptr: none sent
        const char* logText;
    };
    const Case cases[] = {
        {1, "Available", nullptr},
        {2, nullptr, "IncomingCall Presence"},
        {3, "Busy", nullptr},
        {4, "DoNotDisturb", nullptr},
        {5, "Offline", nullptr},
        {6, "Away", nullptr},
        {7, nullptr, "No presence callback received from the Zoom"},
        {-1, nullptr, "No presence callback received from the Zoom"},
    };
    for (const Case& c : cases) {
        Devices().ClearRecorded();
        Zoom().ReportPresence(MakePresence(c.status));
        Idle();
        std::vector<std::string> expected;
        if (c.word) expected.push_back(std::string("SendPresence ") + c.word);
        EXPECT_EQ(Events(), expected) << c.status;
        if (c.logText) {
            EXPECT_TRUE(log->Has(c.logText)) << c.status;
        }
        EXPECT_TRUE(log->Has("Received presence cmd=" + std::to_string(c.status))) << c.status;
    }
}

// Without the SDK's reports Zoom is not shown as ready: no login at all.
TEST_F(ZoomBridgeTest, FailedSdkConnectionReportsNoLogin) {
    struct Case {
        uint64_t features;
        bool refuse;
        const char* warning;
        size_t registrations;
    };
    const Case cases[] = {
        {1, false, "Zoom sdk is not supporting Audio callback feature", 0},
        {2, false, "Zoom SDK is not supporting Presence callback feature", 0},
        {3, true, "Register msg fail!", 1},
    };
    for (const Case& c : cases) {
        Zoom().Reset();
        Devices().Reset();
        Zoom().SetAvailableFeatures(c.features);
        Zoom().SetRefuseRegistration(c.refuse);
        Create();
        EXPECT_TRUE(log->Has(c.warning, logmanager::LOG_WARNING)) << c.warning;
        EXPECT_EQ(Zoom().Recorded("RegisterFeature").size(), c.registrations) << c.warning;
        EXPECT_TRUE(Devices().Recorded("CreateCallControlInstance").empty()) << c.warning;
        EXPECT_TRUE(finder->Reports().empty()) << c.warning;
        Audio({5}); // reports change nothing without a login
        EXPECT_TRUE(Events().empty()) << c.warning;
        EXPECT_TRUE(log->Has("Softphone Event Handler is null"));
        adapter->Destroy();
        adapter.reset();
        EXPECT_TRUE(Devices().Recorded("SendLogoutEvent").empty());
    }
}

TEST_F(ZoomBridgeTest, CreateDestroyCreateLogsInTwiceAndOutOnce) {
    GetZoomSimulator().SetConfirmCommands(false);
    Create();
    EXPECT_EQ(CZoomImpl::CreateInstance(nullptr, nullptr), adapter); // arguments ignored while it exists
    EXPECT_EQ(Zoom().Recorded("RegisterFeature"),
              (std::vector<zoomsdk::simulator::RecordedCall>{{"RegisterFeature", {"3"}}}));
    EXPECT_EQ(Devices().Recorded("CreateCallControlInstance").size(), 1u);
    EXPECT_EQ(finder->Reports(), std::vector<std::string>{"Zoom|Zoom||in"});
    EXPECT_EQ(adapter->GetID(), "Zoom");

    Audio({2}); // the Zoom client ends during a call
    auto first = adapter;
    adapter->Destroy();
    // The hub hears "not logged in" by the time Destroy returns, whether or not the library answered.
    EXPECT_EQ(finder->Reports().back(), "Zoom|Zoom||out");
    EXPECT_EQ(Zoom().Recorded("CleanupAudioDevices").size(), 1u);
    Audio({5}); // no active adapter: nothing, not even a log line
    EXPECT_EQ(log->Count("Received audio cmd=5"), 0);
    EXPECT_EQ(first->GetID(), "Zoom");

    Create();
    EXPECT_NE(adapter, first);
    EXPECT_EQ(Devices().Recorded("SendLoginEvent").size(), 2u);
    EXPECT_EQ(Devices().Recorded("SendLogoutEvent").size(), 1u);
    Devices().ClearRecorded();
    Audio({6}); // the old call's id went with the old adapter
    EXPECT_EQ(Events(), std::vector<std::string>{"SendOutgoingCallEvent 1"});
    EXPECT_EQ(Devices().Recorded().size(), 1u);

    adapter->Destroy();
    adapter->Destroy(); // a second time sends nothing more
    Idle();
    EXPECT_EQ(Zoom().Recorded("setDelegate").size(), 2u);
    EXPECT_EQ(Devices().Recorded("SendLogoutEvent").size(), 1u);
    size_t logins = 0, logouts = 0;
    for (const auto& r : finder->Reports()) (r.back() == 'n' ? logins : logouts)++;
    EXPECT_EQ(logins, 2u);
    EXPECT_EQ(logouts, 2u);
    first.reset();
    adapter.reset();
}

TEST_F(ZoomBridgeTest, DestroyedAdapterIsFreedWithItsListener) {
    Create();
    std::weak_ptr<CZoomImpl> weak = adapter;
    adapter->Destroy();
    adapter.reset();
    Idle();
    EXPECT_TRUE(weak.expired()); // the listener holds it weakly
    EXPECT_EQ(Devices().Recorded("SendLogoutEvent").size(), 1u);
}

TEST_F(ZoomBridgeTest, HeadsetListMatchesTheConnectedName) {
    Create();
    adapter->SetConnectedHSName("evolve 75");
    Devices().ClearRecorded();
    Devices().AttachHeadset(MakeDevice("hs-1", "Jabra EVOLVE 75 left", 1, 2));
    Devices().AttachHeadset(MakeDevice("hs-2", "Other", 1, 3));
    Devices().AttachHeadset(MakeDevice("hs-3", "evolve 75 Right", 1, 4));
    Idle();
    EXPECT_EQ(Events(),
              (std::vector<std::string>{"SendActiveDeviceChanged true hs-1", "SendActiveDeviceChanged true hs-1",
                                        "SendActiveDeviceChanged true hs-3"}));
    EXPECT_EQ(log->Count("Device Name Matching Logic Satisfied"), 1 + 1 + 2);
    EXPECT_TRUE(log->Has("headset made active :evolve 75 Right"));

    const auto hs3 = MakeDevice("hs-3", "evolve 75 Right", 1, 4);
    adapter->InformHeadsetAvailable(hs3); // known already: one entry
    EXPECT_EQ(adapter->GetAvailableHeadsets().size(), 3u);
    adapter->InformHeadsetRemoved(MakeDevice("hs-9", "", 0, 0)); // unknown: the list stays
    EXPECT_EQ(adapter->GetAvailableHeadsets().size(), 3u);

    adapter->SetConnectedHSName("a name longer than every headset's name");
    Devices().ClearRecorded();
    adapter->InformHeadsetRemoved(hs3);
    EXPECT_EQ(Events(), std::vector<std::string>{"SendActiveDeviceChanged false "});
    EXPECT_TRUE(log->Has("Unsupported active headset"));

    adapter->SetConnectedHSName("");
    Devices().ClearRecorded();
    const int before = log->Count("Nothing to process");
    adapter->InformHeadsetAvailable(hs3);
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(log->Count("Nothing to process"), before + 1);
}

TEST_F(ZoomBridgeTest, HeadsetAnswerAndMuteBecomeZoomCommandsForTheRegisteredDevice) {
    const bool fresh = !g_adapterMadeBefore;
    Create();
    adapter->MuteCall(false); // before any headset: the record as the SDK starts or as the last end left it
    ASSERT_EQ(Commands().size(), 1u);
    const std::string none = fresh ? "(none)" : "";
    EXPECT_EQ(Commands()[0], (std::vector<std::string>{"4", none, none, "0", "0"}));
    Idle();
    Zoom().ClearRecorded();
    Devices().ClearRecorded();

    Devices().AttachHeadset(MakeDevice("hs-1", "Evolve 75", 0x1395, 1)); // becomes the connected headset
    Idle();
    EXPECT_EQ(Zoom().Recorded("RegisterAudioDevice"), (std::vector<zoomsdk::simulator::RecordedCall>{
                                                          {"RegisterAudioDevice", {"0", "Evolve 75", "5013", "1"}}}));
    Audio({5});
    ASSERT_TRUE(Devices().PressButton(HeadsetButton::Answer));
    Idle();
    ASSERT_TRUE(Devices().PressButton(HeadsetButton::Mute));
    Idle();
    ASSERT_TRUE(Devices().PressButton(HeadsetButton::Mute));
    Idle();
    const std::vector<std::string> device = {"0", "Evolve 75", "5013", "1"};
    const auto commands = Commands();
    ASSERT_EQ(commands.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(commands[i][0], std::to_string(i + 2));
        EXPECT_EQ(std::vector<std::string>(commands[i].begin() + 1, commands[i].end()), device);
    }
    // Zoom confirmed each command with its report, which the headset heard.
    EXPECT_EQ(Events(), (std::vector<std::string>{"SendIncomingCallEvent 1", "SendActiveCallEvent 1",
                                                  "SendMuteStatus true", "SendMuteStatus false"}));
    EXPECT_EQ(CZoomImpl::GetActiveCallID(), "1");

    // What Zoom cannot do is only logged.
    ASSERT_TRUE(Devices().PressButton(HeadsetButton::Hold));
    Idle();
    EXPECT_EQ(Commands().size(), 3u);
    EXPECT_TRUE(log->Has("HoldCall: Not supported for Zoom "));

    // A refused device still becomes the one commands name; a refused command is reported as such.
    Zoom().SetRefuseAudioDevice(true);
    adapter->InformHeadsetConnected(MakeDevice("hs-2", "Refused", 12, 34));
    EXPECT_TRUE(log->Has("Zoom device Refused registration status -> 0"));
    Zoom().SetAudioCmdAnswer(5);
    EXPECT_FALSE(adapter->MuteCall(false));
    EXPECT_EQ(Commands().back(), (std::vector<std::string>{"4", "0", "Refused", "12", "34"}));
    adapter->CallAccepted("other");
    EXPECT_EQ(CZoomImpl::GetActiveCallID(), "1"); // refused answer: the id stays

    adapter->Destroy();
    Zoom().SetAudioCmdAnswer(0);
    adapter->MuteCall(true); // the end cleared the record
    EXPECT_EQ(Commands().back(), (std::vector<std::string>{"3", "", "", "0", "0"}));
}

TEST(ZoomListenerTest, LoginStatusesReachTheHubAsLoggedInOnlyForOne) {
    auto log = std::make_shared<kolt_test::KeepingLog>();
    auto finder = std::make_shared<LoginFinder>();
    CZoomCallControlListener listener(log, finder, {});
    listener.SetSoftphoneName("Zoom");
    listener.SetSoftphoneVersion("5.17");
    struct Case {
        int status;
        const char* report;
        const char* line;
    };
    const Case cases[] = {
        {1, "Zoom|Zoom|5.17|in", "LoggedIn"},
        {2, "Zoom|Zoom|5.17|out", "LoggedIn"},
        {0, "Zoom|Zoom|5.17|out", "LoggedOut"},
        {3, "Zoom|Zoom|5.17|out", "Unsupported login status"},
    };
    for (const Case& c : cases) {
        listener.LoginStatusChanged(static_cast<kolt::callcontrol::sdk::LoginStatusValue>(c.status));
        EXPECT_EQ(finder->Reports().back(), c.report) << c.status;
        EXPECT_EQ(log->Lines().back().text, c.line) << c.status;
    }
    const size_t reports = finder->Reports().size();
    listener.ReportLoggedOut(); // the last report said "not logged in": nothing more
    EXPECT_EQ(finder->Reports().size(), reports);
    listener.LoginStatusChanged(kolt::callcontrol::sdk::LOGIN_STATUS_LOGGED_IN);
    listener.ReportLoggedOut();
    EXPECT_EQ(finder->Reports().back(), "Zoom|Zoom|5.17|out");

    // Without an adapter the requests are only logged.
    listener.AcceptCall("c1");
    listener.Redial("hs-1");
    listener.ResponseSystemInformation("P", "V");
    EXPECT_TRUE(log->Has("send call accept event to SP: c1"));
    EXPECT_TRUE(log->Has("Redial: Not supported for Zoom "));
    EXPECT_TRUE(log->Has("Product Name: P, Version: V", logmanager::LOG_WARNING));
}

// Zoom's reports, headset presses and the adapter's own operations at once (run under ThreadSanitizer).
TEST_F(ZoomBridgeTest, ReportsAndPressesOnFourThreads) {
    Devices().AttachHeadset(MakeDevice("hs-1", "Evolve 75", 0x1395, 1));
    Create();
    adapter->SetConnectedHSName("evolve");
    constexpr int kRounds = 100;
    std::vector<std::thread> threads;
    threads.emplace_back([] {
        for (int i = 0; i < kRounds; ++i) {
            for (int status : {5, 2, 6, 1}) Zoom().ReportAudio(MakeAudio(status));
        }
    });
    threads.emplace_back([] {
        for (int i = 0; i < kRounds; ++i) Zoom().ReportPresence(MakePresence(i % 8));
    });
    threads.emplace_back([] {
        for (int i = 0; i < kRounds; ++i) {
            for (auto button : {HeadsetButton::Answer, HeadsetButton::Mute, HeadsetButton::End})
                Devices().PressButton(button);
        }
    });
    threads.emplace_back([this] {
        for (int i = 0; i < kRounds; ++i) {
            const auto device = MakeDevice("hs-x" + std::to_string(i % 3), "Evolve x", 1, i);
            adapter->InformHeadsetAvailable(device);
            adapter->InformHeadsetConnected(device);
            adapter->MuteCall(i % 2 == 0);
            adapter->InformHeadsetRemoved(device);
        }
    });
    for (auto& thread : threads) thread.join();
    Idle();
    EXPECT_GE(adapter->GetActiveCallCount(), 0);
    EXPECT_EQ(adapter->GetAvailableHeadsets().size(), 1u); // hs-1 only
}

} // namespace
} // namespace kolt_sdk::zoombridge
