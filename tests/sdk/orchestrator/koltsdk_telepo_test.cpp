// The service program drives the Telepo client's call engine: the Python engine peer announces itself in
// the engine's registry and serves over TCP or shared memory, a "Telepo" bundle in the temporary root makes
// the hub create the Dstny adapter, the simulator's control socket plays the headset and the UI websocket
// shows what the desktop application sees.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/sdk/orchestrator/service_process.h"
#include "tests/sdk/orchestrator/settings_test_support.h"
#include "tests/support/mitel_engine_peer.h"
#include "tests/support/netns.h"
#include "tests/support/private_shm.h"
#include "tests/support/sim_control.h"
#include "tests/support/temp_root.h"
#include "tests/support/wss_peer.h"

namespace {

using namespace std::chrono_literals;
using kolt_test::SimControl;
using Rows = std::vector<std::vector<std::string>>;

const char* const kApiKey = "service-key-7Hq";

enum class Wire { Tcp, Shm };

class KoltsdkTelepoTest : public ::testing::TestWithParam<Wire> {
protected:
    void SetUp() override {
        if (!shm.Ok()) std::cerr << "on the machine's /dev/shm: " << shm.Why() << "\n";
        if (!netns.Ok()) std::cerr << "on the machine's loopback: " << netns.Why() << "\n";
        root.makeDataFolder();
        settings_test::WriteFile(root.dataFile("config.dat"),
                                 "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<PaVikSFSDK>\n"
                                 "    <LogLevel>Debug</LogLevel>\n"
                                 "    <SPInstallListRefreshTimeInterval>2000</SPInstallListRefreshTimeInterval>\n"
                                 "</PaVikSFSDK>\n");
        settings_test::WriteFile(root.dataFile("telepo.json"),
                                 std::string(R"({"apiKey": ")") + kApiKey + R"(", "vendorId": "headsets.example"})");
        ::chmod(root.dataFile("telepo.json").c_str(), 0600);
        const std::string contents = bundle + "/Contents";
        std::filesystem::create_directories(contents);
        std::ofstream(contents + "/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "  <key>CFBundleShortVersionString</key>\n  <string>4.2</string>\n</dict>\n</plist>\n";

        // The engine is up before the service: signed in, announced in the registry's first slot.
        engine = std::make_unique<kolt_test::MitelEnginePeer>();
        ASSERT_EQ(engine->Command("signed-in 1"), "");
        std::string port = "0";
        if (GetParam() == Wire::Tcp)
            port = engine->Command("serve-tcp");
        else
            ASSERT_EQ(engine->Command("serve-shm mitel-eng-rpc 1"), "");
        ASSERT_EQ(engine->Command("slot mitel-eng-rpc 0 " + port + " 77 engine"), "");

        service = std::make_unique<service_test::ServiceProcess>(std::vector<std::string>{});
        ASSERT_GT(service->pid(), 0);
        ASSERT_TRUE(service->WaitForOutput({"Simulator control socket serving " + socketPath, "UI Listener started"}))
            << service->output();
        control = std::make_unique<SimControl>(socketPath);
        ASSERT_TRUE(control->Connected());
    }
    void TearDown() override {
        ui.reset();
        control.reset();
        service.reset();
        if (engine) engine->Command("quit");
    }

    // The rows of a listing command once the library is quiet.
    Rows List(const std::string& command) {
        EXPECT_EQ(control->Send("idle"), "ok");
        auto rows = SimControl::Rows(control->Send(command));
        EXPECT_TRUE(rows) << command;
        return rows.value_or(Rows{});
    }
    // Waits up to 20 s for something the service, the engine or the library bring about.
    bool Eventually(const std::function<bool()>& condition) {
        for (auto until = std::chrono::steady_clock::now() + 20s; !condition();) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(50ms); // across processes: nothing to wait on but the next look
        }
        return true;
    }
    bool EngineGot(const std::string& entry) { return engine->Command("recorded").find(entry) != std::string::npos; }
    std::string CallState(const std::string& callId) {
        for (const auto& row : List("calls"))
            if (row.size() == 3 && row[0] == "Dstny" && row[1] == callId) return row[2];
        return "";
    }
    void Event(const std::string& method, const std::string& args) {
        ASSERT_EQ(engine->Command("event CallStateEvents " + method + " " + args), "");
    }

    // The desktop application's answer to one request, skipping the notifications before it.
    std::string Ask(const std::string& cmd) {
        if (!ui) {
            ui =
                std::make_unique<kolt_test::WssPeer>(std::vector<std::string>{"--ca", root.dataFile("cert/local.crt")});
            EXPECT_EQ(ui->Event(), "OPEN");
        }
        ui->Send(R"({"cmd":")" + cmd + R"(","data":{},"timestamp":"1","type":"request","version":"2.0"})");
        for (int i = 0; i < 20; ++i) {
            auto message = ui->Receive();
            if (!message) return "";
            if (message->find("\"type\":\"response\"") != std::string::npos) return *message;
        }
        return "";
    }
    // Whether the desktop application lists this softphone as connected.
    bool ListedOnUI(const std::string& name) {
        return Ask("getAvailableSPDetails").find("\"SPName\":\"" + name + "\"") != std::string::npos;
    }

    // Where namespaces can be had, the engine's registry and channels and the UI port meet no other run on
    // the machine; elsewhere the ctest lock keeps them to one test.
    PrivateShm shm;
    NetNs netns;
    settings_test::TempRoot root;
    const std::string bundle = root.root() + "/Applications/Telepo.app";
    const std::string socketPath = root.root() + "/simulator.sock";
    kolt_test::ScopedEnv controlEnv{"KOLT_SIMULATOR_CONTROL", socketPath};
    kolt_test::ScopedEnv headsets{"KOLT_SIMULATED_HEADSETS", "hs-1,Evolve 75,0x1395,0x0001"};
    std::unique_ptr<kolt_test::MitelEnginePeer> engine;
    std::unique_ptr<service_test::ServiceProcess> service;
    std::unique_ptr<SimControl> control;
    std::unique_ptr<kolt_test::WssPeer> ui;
};

TEST_P(KoltsdkTelepoTest, EngineFoundLoggedInCallCarriedAndTheServiceEndsCleanly) {
    // Logged in when connected, and again since the engine is signed in already.
    ASSERT_TRUE(Eventually([&] { return List("recorded SendLoginEvent").size() == 2; })) << service->output();
    EXPECT_EQ(List("recorded CreateCallControlInstance"),
              (Rows{{"Dstny", "CreateCallControlInstance", "Dstny", "Dstny", "", "false"}}));
    const std::string recorded = engine->Command("recorded");
    EXPECT_EQ(recorded.find(R"([["start", 1, "service-key-7Hq", "headsets.example", "Holmgardia", 1, )"
                            R"("Holmgardia-123", "Holmgardia"], )"),
              0u)
        << recorded;
    EXPECT_NE(recorded.find(GetParam() == Wire::Tcp ? R"(["openTcpEventChannel", 9)"
                                                    : R"(["openIpcEventChannel", "mitel-eng-evt_1", )"),
              std::string::npos)
        << recorded;
    EXPECT_NE(recorded.find(R"(["isSignedIn"])"), std::string::npos) << recorded;
    EXPECT_TRUE(ListedOnUI("Dstny"));

    // The engine rings; the headset answers, mutes and ends the call.
    Event("onRinging", R"(["c1"])");
    ASSERT_TRUE(Eventually([&] { return CallState("c1") == "Ringing"; })) << service->output();
    ASSERT_EQ(control->Send("press Answer"), "ok");
    ASSERT_TRUE(Eventually([&] { return EngineGot(R"(["answerCall", "c1"])"); })) << service->output();
    Event("onConnected", R"(["c1"])");
    ASSERT_TRUE(Eventually([&] { return CallState("c1") == "Active"; })) << service->output();
    ASSERT_EQ(control->Send("press Mute"), "ok");
    ASSERT_TRUE(Eventually([&] { return EngineGot(R"(["setSystemMicMuted", true])"); })) << service->output();
    ASSERT_EQ(control->Send("press End"), "ok");
    ASSERT_TRUE(Eventually([&] { return EngineGot(R"(["hangupCall", "c1"])"); })) << service->output();
    Event("onTerminated", R"(["c1"])");
    ASSERT_TRUE(Eventually([&] { return CallState("c1").empty(); })) << service->output();
    EXPECT_EQ(List("recorded SendEndCallEvent"), (Rows{{"Dstny", "SendEndCallEvent", "c1"}}));

    // Signed out in the engine: logged out in the library and gone from the UI's softphones.
    ASSERT_EQ(engine->Command("event EngineEvents onSignedOut [0]"), "");
    ASSERT_TRUE(Eventually([&] { return List("recorded SendLogoutEvent").size() == 1; })) << service->output();
    EXPECT_TRUE(Eventually([&] { return !ListedOnUI("Dstny"); }));
    EXPECT_TRUE(ListedOnUI("Telepo")); // the bundle is still there

    ASSERT_EQ(::kill(service->pid(), SIGTERM), 0);
    const int status = service->WaitForExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << service->output();
    EXPECT_EQ(service->output().find("terminate called"), std::string::npos) << service->output();
    EXPECT_EQ(service->output().find(kApiKey), std::string::npos);
    EXPECT_TRUE(Eventually([&] { return engine->Command("connections") == "0"; }));
}

TEST_P(KoltsdkTelepoTest, BundleRemovedTheAdapterGoesAndTheEngineSeesItsConnectionsClose) {
    ASSERT_TRUE(Eventually([&] { return List("recorded SendLoginEvent").size() == 2; })) << service->output();
    ASSERT_EQ(engine->Command("connections"), "1");

    std::filesystem::remove_all(bundle);
    ASSERT_TRUE(service->WaitForOutput({"Destroying the Telepo adapter"})) << service->output();
    ASSERT_TRUE(Eventually([&] { return List("recorded DeleteCallControlInstance").size() == 1; }))
        << service->output();
    EXPECT_TRUE(Eventually([&] { return engine->Command("connections") == "0"; }));
    // An event the engine still tries (its channel may already be closed) reaches nobody.
    engine->Command(R"(event CallStateEvents onRinging ["c9"])");
    EXPECT_EQ(control->Send("idle"), "ok");
    EXPECT_TRUE(List("calls").empty());

    ASSERT_EQ(::kill(service->pid(), SIGTERM), 0);
    const int status = service->WaitForExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << service->output();
}

INSTANTIATE_TEST_SUITE_P(Wires, KoltsdkTelepoTest, ::testing::Values(Wire::Tcp, Wire::Shm),
                         [](const auto& info) { return info.param == Wire::Tcp ? "Tcp" : "SharedMemory"; });

} // namespace
