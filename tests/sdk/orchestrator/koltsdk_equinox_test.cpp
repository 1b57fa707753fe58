// The service program with the Avaya client: a peer under the client's process name listens on its
// socket below the service root, the simulator's control socket plays the headset.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tests/sdk/orchestrator/service_process.h"
#include "tests/sdk/orchestrator/settings_test_support.h"
#include "tests/support/netns.h"
#include "tests/support/peer_process.h"
#include "tests/support/sim_control.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_limit.h"

namespace {

using kolt_test::SimControl;
using Rows = std::vector<std::vector<std::string>>;

class KoltsdkEquinoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A namespace of its own keeps other runs on this machine off the UI port.
        if (!netns.Ok()) std::cerr << "on the machine's loopback: " << netns.Why() << "\n";
        root.makeDataFolder();
        settings_test::WriteFile(root.dataFile("config.dat"),
                                 "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<PaVikSFSDK>\n"
                                 "    <LogLevel>Debug</LogLevel>\n"
                                 "    <SPInstallListRefreshTimeInterval>200</SPInstallListRefreshTimeInterval>\n"
                                 "</PaVikSFSDK>\n");
        std::filesystem::create_directories(bundle + "/Contents");
        std::ofstream(bundle + "/Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "  <key>CFBundleShortVersionString</key>\n  <string>3.40</string>\n</dict>\n</plist>\n";
        // The client first: the service's first look finds it.
        ASSERT_TRUE(peer.Start({"/usr/bin/python3", AVAYA_CLIENT_SCRIPT, "Avaya Equinox", clientSocket}));
        ASSERT_FALSE(peer.WaitFor(R"({"peer": "listening")").empty());
        service = std::make_unique<service_test::ServiceProcess>(std::vector<std::string>{});
        ASSERT_GT(service->pid(), 0);
        ASSERT_TRUE(service->WaitForOutput({"Simulator control socket serving " + socketPath, "UI Listener started"}))
            << service->output();
    }

    // The rows of a listing command for the Avaya softphone (a Zoom client elsewhere on the machine may
    // bring its own), after the service went quiet.
    Rows List(SimControl& control, const std::string& command) {
        EXPECT_EQ(control.Send("idle"), "ok");
        auto rows = SimControl::Rows(control.Send(command));
        EXPECT_TRUE(rows) << command;
        Rows avaya;
        for (auto& row : rows.value_or(Rows{}))
            if (!row.empty() && row[0] == "Avaya Workplace") avaya.push_back(row);
        return avaya;
    }
    Rows ListAtLeast(SimControl& control, const std::string& command, size_t count) {
        return kolt_test::ListedAtLeast([&] { return List(control, command); }, count);
    }
    void Send(const std::string& message) {
        peer.Write("send " + message + "\n");
        ASSERT_FALSE(peer.WaitFor(R"({"peer": "done")").empty());
    }

    NetNs netns;
    settings_test::TempRoot root;
    kolt_test::ScopedEnv user{"USER", "u"};
    const std::string socketPath = root.root() + "/simulator.sock";
    const std::string bundle = root.root() + "/Applications/Avaya Workplace.app";
    const std::string clientSocket =
        root.root() + "/Users/u/Library/Application Support/com.avaya.Avaya-Equinox/AvayaCSDK-u";
    kolt_test::ScopedEnv control{"KOLT_SIMULATOR_CONTROL", socketPath};
    kolt_test::ScopedEnv headsets{"KOLT_SIMULATED_HEADSETS", "hs-1,Evolve 75,0x1395,0x0001"};
    PeerProcess peer;
    std::unique_ptr<service_test::ServiceProcess> service;
};

TEST_F(KoltsdkEquinoxTest, AdapterRegistersCarriesACallAndGoesWithTheBundle) {
    SimControl control(socketPath);
    ASSERT_TRUE(control.Connected());

    ASSERT_FALSE(peer.WaitFor("{\"vnd.avaya.clientresources.RegisterRequest.v1\"").empty());
    ASSERT_TRUE(service->WaitForOutput({"Sending login event"})) << service->output();
    EXPECT_EQ(
        List(control, "recorded CreateCallControlInstance"),
        (Rows{{"Avaya Workplace", "CreateCallControlInstance", "Avaya Workplace", "Avaya Inc", "3.40", "false"}}));
    EXPECT_EQ(ListAtLeast(control, "recorded SendLoginEvent", 1), (Rows{{"Avaya Workplace", "SendLoginEvent"}}));

    Send(R"({"vnd.avaya.clientresources.call.UpdatedEvent.v1":{"vnd.avaya.clientresources.Call.v1":)"
         R"({"callId":"3","callState":"alerting"}}})");
    ASSERT_TRUE(service->WaitForOutput({"Creating Avaya Incoming Call 3"})) << service->output();
    EXPECT_EQ(ListAtLeast(control, "calls", 1), (Rows{{"Avaya Workplace", "3", "Ringing"}}));
    EXPECT_EQ(control.Send("press Answer"), "ok");
    const std::string accept = peer.WaitFor("{\"vnd.avaya.clientresources.call.AcceptRequest.v1\"");
    EXPECT_NE(accept.find(R"({"callId":"3","transactionId":")"), std::string::npos) << accept;

    // The client goes away: logout. Then the bundle goes: the adapter goes at once, its pause cut short.
    peer.Stop();
    ASSERT_TRUE(service->WaitForOutput({"Sending logout event"})) << service->output();
    std::filesystem::remove_all(bundle);
    // The pause after a lost client is 30 s at least: an end within 25 s was cut short, with room for a loaded machine.
    ASSERT_TRUE(service->WaitForOutput({"AvayaReceiveThreadProc - end"}, std::chrono::seconds(25)))
        << service->output();
    ASSERT_TRUE(service->WaitForOutput({"Destroying the Equinox adapter"})) << service->output();
    Rows deleted;
    for (auto until = std::chrono::steady_clock::now() + kolt_test::kWaitLimit;
         deleted.empty() && std::chrono::steady_clock::now() < until;)
        deleted = List(control, "recorded DeleteCallControlInstance");
    EXPECT_EQ(deleted, (Rows{{"Avaya Workplace", "DeleteCallControlInstance"}}));

    ASSERT_EQ(::kill(service->pid(), SIGTERM), 0);
    int status = service->WaitForExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << service->output();
}

} // namespace
