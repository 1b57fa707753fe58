// The service program follows the Zoom client: a copy of /bin/sleep named "zoom.us" plays the client's
// process, the simulator's control socket plays its SDK and the headset.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tests/sdk/orchestrator/service_process.h"
#include "tests/sdk/orchestrator/settings_test_support.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/netns.h"
#include "tests/support/sim_control.h"
#include "tests/support/temp_root.h"

namespace {

using kolt_test::SimControl;
using Rows = std::vector<std::vector<std::string>>;

class KoltsdkZoomTest : public ::testing::Test {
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
        const std::string contents = root.root() + "/Applications/zoom.us.app/Contents";
        std::filesystem::create_directories(contents);
        std::ofstream(contents + "/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "  <key>CFBundleShortVersionString</key>\n  <string>5.17.1</string>\n</dict>\n</plist>\n";
        service = std::make_unique<service_test::ServiceProcess>(std::vector<std::string>{});
        ASSERT_GT(service->pid(), 0);
        ASSERT_TRUE(service->WaitForOutput({"Simulator control socket serving " + socketPath, "UI Listener started"}))
            << service->output();
    }

    // The rows of a listing command, after the service went quiet.
    Rows List(SimControl& control, const std::string& command) {
        EXPECT_EQ(control.Send("zoom idle"), "ok");
        EXPECT_EQ(control.Send("idle"), "ok");
        auto rows = SimControl::Rows(control.Send(command));
        EXPECT_TRUE(rows) << command;
        return rows.value_or(Rows{});
    }

    NetNs netns;
    settings_test::TempRoot root;
    const std::string socketPath = root.root() + "/simulator.sock";
    kolt_test::ScopedEnv control{"KOLT_SIMULATOR_CONTROL", socketPath};
    kolt_test::ScopedEnv headsets{"KOLT_SIMULATED_HEADSETS", "hs-1,Evolve 75,0x1395,0x0001"};
    std::unique_ptr<service_test::ServiceProcess> service;
};

TEST_F(KoltsdkZoomTest, AdapterFollowsTheClientProcessAndCarriesItsCall) {
    SimControl control(socketPath);
    ASSERT_TRUE(control.Connected());

    hub_test::NamedProcess zoom(root.root(), "zoom.us");
    ASSERT_TRUE(zoom.Started());
    ASSERT_TRUE(service->WaitForOutput({"Notifying Zoom login"})) << service->output();
    EXPECT_EQ(List(control, "recorded CreateCallControlInstance"),
              (Rows{{"Zoom", "CreateCallControlInstance", "Zoom", "Zoom", "5.17.1", "false"}}));
    EXPECT_EQ(List(control, "recorded SendLoginEvent"), (Rows{{"Zoom", "SendLoginEvent"}}));
    // The headset became Zoom's audio device.
    EXPECT_EQ(List(control, "zoom recorded RegisterAudioDevice"),
              (Rows{{"RegisterAudioDevice", "0", "Evolve 75", "5013", "1"}}));

    // Zoom rings, the headset answers, Zoom confirms: the headset hears the call active.
    EXPECT_EQ(control.Send("zoom audio 5"), "ok");
    EXPECT_EQ(List(control, "calls"), (Rows{{"Zoom", "1", "Ringing"}}));
    EXPECT_EQ(control.Send("press Answer"), "ok");
    EXPECT_EQ(List(control, "zoom recorded SetAudioCmd"), (Rows{{"SetAudioCmd", "2", "0", "Evolve 75", "5013", "1"}}));
    EXPECT_EQ(List(control, "recorded SendActiveCallEvent"), (Rows{{"Zoom", "SendActiveCallEvent", "1"}}));
    EXPECT_EQ(List(control, "calls"), (Rows{{"Zoom", "1", "Active"}}));

    // The client ends: the adapter logs out and goes.
    zoom.Stop();
    ASSERT_TRUE(service->WaitForOutput({"Notifying Zoom logout"})) << service->output();
    ASSERT_TRUE(service->WaitForOutput({"Destroying the Zoom adapter"})) << service->output();
    // The service logs both steps before it takes them: their records are awaited.
    auto recorded = [&](const std::string& command, const Rows& rows) {
        return hub_test::WaitUntil([&] { return List(control, command) == rows; });
    };
    EXPECT_TRUE(recorded("recorded SendLogoutEvent", Rows{{"Zoom", "SendLogoutEvent"}}));
    EXPECT_TRUE(recorded("recorded DeleteCallControlInstance", Rows{{"Zoom", "DeleteCallControlInstance"}}));
    EXPECT_TRUE(recorded("zoom recorded CleanupAudioDevices", Rows{{"CleanupAudioDevices"}}));

    ASSERT_EQ(::kill(service->pid(), SIGTERM), 0);
    int status = service->WaitForExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << service->output();
    EXPECT_FALSE(std::filesystem::exists(socketPath)); // removed with the process
}

} // namespace
