// The Telepo adapter between the device library's simulator and the Python engine peer: the engine found in
// its registry, the login, the call states to the headset and the headset's buttons to the engine, over TCP
// and over the shared-memory transport.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/callcontrol/simulator.h"
#include "sdk/adapters/telepo/service_discovery.h"
#include "sdk/adapters/telepo/telepo_impl.h"
#include "tests/support/keeping_log.h"
#include "tests/support/mitel_engine_peer.h"
#include "tests/support/private_shm.h"
#include "tests/support/temp_root.h"

namespace {

using namespace std::chrono_literals;
using kolt::callcontrol::simulator::GetDeviceSimulator;
using kolt::callcontrol::simulator::HeadsetButton;
using kolt::callcontrol::simulator::MakeDevice;
using kolt_sdk::telepobridge::CTelepoImpl;

const char* const kApiKey = "test-key-9Q2";

class NoFinder : public kolt_sdk::softphone_hub::IInstalledSPFinder {
public:
    bool CheckForChangeInInstalledSPList(const std::string&, bool) override { return false; }
    bool getSPInstalledStatus(const std::string&) override { return false; }
    kolt_sdk::common_utils::SoftphoneInfoList GetSupportedSPList() override { return {}; }
    void UpdateSPLoginStatus(const std::string& name, const std::string& vendor, const std::string&,
                             bool loggedIn) override {
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back(name + "|" + vendor + "|" + (loggedIn ? "in" : "out"));
    }
    void SetDefaultSP(const std::string&) override {}
    void AddSPInfo(std::shared_ptr<kolt_sdk::sfclassdefs::CSoftphoneInfo>) override {}
    bool IsMicrosoftTeamRunning() override { return false; }
    bool IsSFBRunning() override { return false; }
    void destroy() override {}

    std::mutex mutex;
    std::vector<std::string> reports;
};

// Waits for a condition that other threads and processes bring about, at most a minute.
bool Eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        GetDeviceSimulator().WaitUntilIdle(1s);
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The engine's machine-wide names: the registry and the shared-memory channels, gone after each test.
void RemoveEngineNames() {
    tcp_pnp::ServiceDiscovery::forceReleaseSharedMemory("mitel-eng-rpc");
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find("mitel-eng-") != std::string::npos) std::filesystem::remove(entry.path(), error);
    }
}

class TelepoAdapterTest : public ::testing::TestWithParam<kolt_test::EngineWire> {
protected:
    void SetUp() override {
        RemoveEngineNames();
        GetDeviceSimulator().Reset();
        GetDeviceSimulator().AttachHeadset(MakeDevice("hs-1", "Evolve 75", 0x1395, 1));
        const std::string folder = root.path() + "/Library/Application Support/KOLT/KOLTSDK";
        std::filesystem::create_directories(folder);
        settings = folder + "/telepo.json";
        std::ofstream(settings) << R"({"apiKey": ")" << kApiKey << R"(", "vendorId": "headsets.example"})";
        ::chmod(settings.c_str(), 0600);
    }
    void TearDown() override {
        if (auto adapter = CTelepoImpl::GetInstance()) adapter->Destroy();
        engine.Command("quit");
        RemoveEngineNames();
    }

    // Announces the engine in a registry slot (service id = slot + 1), served over the test's wire.
    void Announce(int slot) {
        std::string port = "0";
        if (GetParam() == kolt_test::EngineWire::Tcp) {
            if (tcpPort.empty()) tcpPort = engine.Command("serve-tcp");
            port = tcpPort;
        } else {
            ASSERT_EQ(engine.Command("serve-shm mitel-eng-rpc " + std::to_string(slot + 1)), "");
        }
        ASSERT_EQ(engine.Command("slot mitel-eng-rpc " + std::to_string(slot) + " " + port + " 77 engine"), "");
    }
    std::shared_ptr<CTelepoImpl> Create() { return CTelepoImpl::CreateInstance(log, "Dstny", finder); }
    // Logged in, and the engine can send events.
    bool Connected(size_t logins = 1) {
        return Eventually([&] { return Count("SendLoginEvent") == logins && EngineGot("EventChannel"); });
    }
    // The library's view of a call: "" when it has none of that id.
    static std::string CallState(const std::string& callId) {
        for (const auto& call : GetDeviceSimulator().Calls())
            if (call.callId == callId) return call.state;
        return "";
    }
    size_t Count(const std::string& operation) { return GetDeviceSimulator().Recorded(operation).size(); }
    bool Sent(const std::string& operation, const std::string& arg) {
        for (const auto& call : GetDeviceSimulator().Recorded(operation))
            if (call.target == "Dstny" && call.args == std::vector<std::string>{arg}) return true;
        return false;
    }
    // Whether the engine recorded this call (a JSON list, as "recorded" writes it).
    bool EngineGot(const std::string& entry) { return engine.Command("recorded").find(entry) != std::string::npos; }
    void Event(const std::string& service, const std::string& method, const std::string& args) {
        ASSERT_EQ(engine.Command("event " + service + " " + method + " " + args), "");
    }

    // First, so the engine peer and every thread of the test live in it: the engine's names are fixed
    // and machine-wide, and each test removes them.
    PrivateShm shm;
    kolt_test::TempRoot root;
    std::string settings;
    std::shared_ptr<kolt_test::KeepingLog> log = std::make_shared<kolt_test::KeepingLog>();
    std::shared_ptr<NoFinder> finder = std::make_shared<NoFinder>();
    kolt_test::MitelEnginePeer engine;
    std::string tcpPort;
};

TEST_P(TelepoAdapterTest, EngineCallsReachTheHeadsetAndButtonsTheEngine) {
    ASSERT_EQ(engine.Command("signed-in 1"), "");
    Announce(0);
    auto adapter = Create();
    // Logged in at the connection, and again since the engine is signed in already.
    ASSERT_TRUE(Connected(2)) << log->Dump();
    const std::string recorded = engine.Command("recorded");
    EXPECT_EQ(recorded.find(R"([["start", 1, "test-key-9Q2", "headsets.example", "Holmgardia", 1, "Holmgardia-123", )"
                            R"("Holmgardia"], )"),
              0u)
        << recorded;
    if (GetParam() == kolt_test::EngineWire::Tcp) {
        EXPECT_NE(recorded.find(R"(["openTcpEventChannel", 9)"), std::string::npos) << recorded;
    } else {
        EXPECT_NE(recorded.find(R"(["openIpcEventChannel", "mitel-eng-evt_1", )"), std::string::npos) << recorded;
    }
    EXPECT_NE(recorded.find(R"(["isSignedIn"]])"), std::string::npos) << recorded;
    for (const auto& line : log->Texts()) EXPECT_EQ(line.find(kApiKey), std::string::npos) << line;

    // A ringing call answered, held, resumed, muted and ended from the headset.
    Event("CallStateEvents", "onRinging", R"(["c1"])");
    ASSERT_TRUE(Eventually([&] { return Sent("SendIncomingCallEvent", "c1"); })) << log->Dump();
    struct Step {
        HeadsetButton button;
        std::string engineCall;
        std::string confirm; // the engine's event that follows, if any
        std::string state;   // the call's state in the library after it
    };
    const Step steps[] = {
        {HeadsetButton::Answer, R"(["answerCall", "c1"])", "onConnected", "Active"},
        {HeadsetButton::Hold, R"(["holdCall", "c1"])", "onHolding", "Held"},
        {HeadsetButton::Resume, R"(["resumeCall", "c1"])", "onResuming", "Active"},
        {HeadsetButton::Mute, R"(["setSystemMicMuted", true])", "", "Active"},
        {HeadsetButton::End, R"(["hangupCall", "c1"])", "onTerminated", ""},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(GetDeviceSimulator().PressButton(step.button)) << step.engineCall;
        ASSERT_TRUE(Eventually([&] { return EngineGot(step.engineCall); })) << step.engineCall << log->Dump();
        if (!step.confirm.empty()) Event("CallStateEvents", step.confirm, R"(["c1"])");
        ASSERT_TRUE(Eventually([&] { return CallState("c1") == step.state; })) << step.engineCall;
    }
    EXPECT_TRUE(Sent("SendActiveCallEvent", "c1"));
    EXPECT_TRUE(Sent("SendHoldCallEvent", "c1"));
    ASSERT_TRUE(Eventually([&] { return Sent("SendEndCallEvent", "c1"); }));

    Event("CallStateEvents", "onRinging", R"(["c3"])");
    ASSERT_TRUE(Eventually([&] { return Sent("SendIncomingCallEvent", "c3"); }));
    ASSERT_TRUE(GetDeviceSimulator().PressButton(HeadsetButton::Reject));
    ASSERT_TRUE(Eventually([&] { return EngineGot(R"(["declineCall", "c3"])"); }));
    Event("CallStateEvents", "onTerminated", R"(["c3"])");

    // An outgoing call: its remote party is what a redial dials, on the preferred softphone only.
    ASSERT_EQ(engine.Command("remote-party 200"), "");
    Event("CallStateEvents", "onCalling", R"(["c2"])");
    ASSERT_TRUE(Eventually([&] { return Sent("SendOutgoingCallEvent", "c2"); }));
    EXPECT_EQ(adapter->GetLastOutgoingCallId(), "200");
    Event("CallStateEvents", "onTerminated", R"(["c2"])");
    ASSERT_TRUE(Eventually([&] { return Sent("SendEndCallEvent", "c2"); }));
    EXPECT_TRUE(GetDeviceSimulator().PressButton(HeadsetButton::Redial));
    ASSERT_TRUE(Eventually([&] { return log->Has("Softphone not set as Preferred SP.", 3); }));
    adapter->SetIsPreferredSP(true);
    EXPECT_TRUE(GetDeviceSimulator().PressButton(HeadsetButton::Redial));
    ASSERT_TRUE(Eventually([&] { return EngineGot(R"(["placeCall", "200"])"); }));
    EXPECT_EQ(engine.Command("recorded").find(R"(["placeCall", "200"], ["placeCall")"), std::string::npos);

    // No remote party: only the outgoing event, and the last one stays.
    ASSERT_EQ(engine.Command("remote-party -"), "");
    Event("CallStateEvents", "onCalling", R"(["c4"])");
    ASSERT_TRUE(Eventually([&] { return Sent("SendOutgoingCallEvent", "c4"); }));
    EXPECT_EQ(adapter->GetLastOutgoingCallId(), "200");

    Event("EngineEvents", "onSignedOut", "[0]");
    ASSERT_TRUE(Eventually([&] { return Count("SendLogoutEvent") == 1; }));

    // Gone: the thread has ended when Destroy returns, and the engine sees the connection close.
    adapter->Destroy();
    EXPECT_FALSE(CTelepoImpl::GetInstance());
    EXPECT_TRUE(log->Has("End"));
    EXPECT_TRUE(Eventually([&] { return engine.Command("connections") == "0"; }));
    adapter->MuteCall(true); // after Destroy: nothing sent, nothing breaks
    EXPECT_FALSE(adapter->MuteCall(true));
}

// The engine may send an event the moment it has connected to the channel, before it answers the open.
TEST_P(TelepoAdapterTest, CallRingingAsTheEventChannelOpensReachesTheHeadset) {
    ASSERT_EQ(engine.Command(R"(event-on-open CallStateEvents onRinging ["c1"])"), "");
    Announce(0);
    auto adapter = Create();
    ASSERT_TRUE(Eventually([&] { return Sent("SendIncomingCallEvent", "c1"); })) << log->Dump();
}

INSTANTIATE_TEST_SUITE_P(Wires, TelepoAdapterTest,
                         ::testing::Values(kolt_test::EngineWire::Tcp, kolt_test::EngineWire::Shm),
                         [](const auto& info) {
                             return info.param == kolt_test::EngineWire::Tcp ? "Tcp" : "SharedMemory";
                         });

class TelepoAdapterTcpTest : public TelepoAdapterTest {};

TEST_P(TelepoAdapterTcpTest, RefusedStartFreesTheServiceForTheEngineAnnouncedAgain) {
    ASSERT_EQ(engine.Command("start-fails on"), "");
    Announce(0);
    auto adapter = Create();
    ASSERT_TRUE(Eventually([&] { return log->CountPrefix("Error: ") == 1; })) << log->Dump();
    EXPECT_EQ(Count("SendLoginEvent"), 0u);

    ASSERT_EQ(engine.Command("start-fails off"), "");
    ASSERT_EQ(engine.Command("release 0"), "");
    Announce(1);
    ASSERT_TRUE(Eventually([&] { return Count("SendLoginEvent") == 1; })) << log->Dump();
}

TEST_P(TelepoAdapterTcpTest, EngineLostDuringAPressIsLoggedAndTheNextEngineServes) {
    Announce(0);
    auto adapter = Create();
    ASSERT_TRUE(Connected()) << log->Dump();
    Event("CallStateEvents", "onRinging", R"(["c1"])");
    ASSERT_TRUE(Eventually([&] { return Sent("SendIncomingCallEvent", "c1"); }));

    // The engine closes the connection instead of answering: the press fails, logged, nothing else.
    ASSERT_EQ(engine.Command("drop-on answerCall"), "");
    ASSERT_TRUE(GetDeviceSimulator().PressButton(HeadsetButton::Answer));
    ASSERT_TRUE(Eventually([&] { return log->CountPrefix("Engine error: ", 4) == 1; })) << log->Dump();

    // The engine is back in another slot: the stop logs out, the new one serves the next press.
    ASSERT_EQ(engine.Command("release 0"), "");
    Announce(1);
    ASSERT_TRUE(Eventually([&] { return Count("SendLogoutEvent") == 1 && Count("SendLoginEvent") == 2; }))
        << log->Dump();
    ASSERT_TRUE(GetDeviceSimulator().PressButton(HeadsetButton::Answer));
    ASSERT_TRUE(Eventually([&] {
        const std::string all = engine.Command("recorded");
        return all.find(R"(["answerCall", "c1"])") != all.rfind(R"(["answerCall", "c1"])");
    })) << engine.Command("recorded");
}

TEST_P(TelepoAdapterTcpTest, PressWhileAnOutgoingCallAsksForItsRemotePartyBothComplete) {
    Announce(0);
    auto adapter = Create();
    ASSERT_TRUE(Connected()) << log->Dump();
    Event("CallStateEvents", "onRinging", R"(["c1"])");
    ASSERT_TRUE(Eventually([&] { return Sent("SendIncomingCallEvent", "c1"); }));

    // The engine takes its time with the remote party while the headset answers on the same client.
    ASSERT_EQ(engine.Command("remote-party 300 300"), "");
    Event("CallStateEvents", "onCalling", R"(["c2"])");
    ASSERT_TRUE(GetDeviceSimulator().PressButton(HeadsetButton::Answer));
    ASSERT_TRUE(Eventually([&] { return EngineGot(R"(["answerCall", "c1"])"); })) << log->Dump();
    ASSERT_TRUE(Eventually([&] { return Sent("SendOutgoingCallEvent", "c2"); })) << log->Dump();
    EXPECT_EQ(adapter->GetLastOutgoingCallId(), "300");
    EXPECT_EQ(log->CountPrefix("Engine error: "), 0);
}

TEST_P(TelepoAdapterTcpTest, SilentEngineLogsOutAtTheNextPassAndPressesSendNothing) {
    Announce(0);
    auto adapter = Create();
    ASSERT_TRUE(Connected()) << log->Dump();
    Event("CallStateEvents", "onRinging", R"(["c1"])");
    ASSERT_TRUE(Eventually([&] { return Sent("SendIncomingCallEvent", "c1"); }));

    ASSERT_EQ(engine.Command("pings 0 off"), "");
    ASSERT_TRUE(Eventually([&] { return Count("SendLogoutEvent") == 1; })) << log->Dump();
    const std::string before = engine.Command("recorded");
    ASSERT_TRUE(GetDeviceSimulator().PressButton(HeadsetButton::Answer));
    GetDeviceSimulator().WaitUntilIdle();
    EXPECT_EQ(engine.Command("recorded"), before);
}

TEST_P(TelepoAdapterTcpTest, SettingsOpenToOthersAreNotUsed) {
    ::chmod(settings.c_str(), 0644);
    Announce(0);
    auto adapter = Create();
    ASSERT_TRUE(Eventually([&] { return Count("SendLoginEvent") == 1; })) << log->Dump();
    EXPECT_TRUE(EngineGot(R"([["start", 1, "", "", "Holmgardia")")) << engine.Command("recorded");
}

INSTANTIATE_TEST_SUITE_P(Tcp, TelepoAdapterTcpTest, ::testing::Values(kolt_test::EngineWire::Tcp));

TEST(TelepoBrandTest, TeliaOnlyForTheExactWord) {
    const std::pair<const char*, const char*> cases[] = {
        {"Dstny", "Dstny"}, {"Telia", "Telia"}, {"xTeliax", "Telia"}, {"My Telia", "Telia"},
        {"telia", "Dstny"}, {"Tel", "Dstny"},   {"", "Dstny"},
    };
    for (const auto& [name, brand] : cases) EXPECT_EQ(CTelepoImpl::BrandName(name), brand) << name;
}

} // namespace
