// The service program drives the UC-One client: the Python peer plays the client on 127.0.0.1:5505, the
// simulator's control socket plays the headset, and a bundle "Communicator.app" in the temporary root
// makes the hub create the adapter.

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
#include "tests/support/sim_control.h"
#include "tests/support/temp_root.h"
#include "tests/support/ucone_peer.h"
#include "tests/support/wait_limit.h"

namespace {

using namespace std::chrono_literals;
using kolt_test::SimControl;
using ucone_test::UcOnePeer;
using Rows = std::vector<std::vector<std::string>>;
using Strings = std::vector<std::string>;

// The parameters go into the message verbatim and must already be valid JSON, while the event name
// is quoted but not escaped. Notification("registration", R"({"accepted": true})") gives
// {"notification": {"event": "registration", "parameters": {"accepted": true}}}.
std::string Notification(const std::string& event, const std::string& parameters) {
    return R"({"notification": {"event": ")" + event + R"(", "parameters": )" + parameters + "}}";
}

// There is no TearDown: the members clean up in their destructors, so the order of their
// declarations is also the order of the shutdown, reversed.
class KoltsdkUcOneTest : public ::testing::Test {
protected:
    // The files come first, then the peer, and the service last, so that the service finds its
    // settings, the bundle and a listening client from its first look. A failed ASSERT here makes
    // gtest skip the test body, which is why the test uses peer and service without null checks.
    void SetUp() override {
        // A namespace of its own keeps other runs on this machine off the UI port and port 5505.
        if (!netns.Ok()) std::cerr << "on the machine's loopback: " << netns.Why() << "\n";
        root.makeDataFolder();
        settings_test::WriteFile(root.dataFile("config.dat"),
                                 "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<PaVikSFSDK>\n"
                                 "    <LogLevel>Debug</LogLevel>\n"
                                 "    <SPInstallListRefreshTimeInterval>2000</SPInstallListRefreshTimeInterval>\n"
                                 "</PaVikSFSDK>\n");
        // The version written here is the "22.1" that the test expects in the
        // CreateCallControlInstance row.
        const std::string contents = bundle + "/Contents";
        std::filesystem::create_directories(contents);
        std::ofstream(contents + "/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "  <key>CFBundleShortVersionString</key>\n  <string>22.1</string>\n</dict>\n</plist>\n";
        peer = std::make_unique<UcOnePeer>(); // started inside the namespace
        ASSERT_TRUE(peer->Running());
        service = std::make_unique<service_test::ServiceProcess>(std::vector<std::string>{});
        ASSERT_GT(service->pid(), 0);
        // The test connects to the control socket right away, so the service must be serving it
        // before SetUp returns.
        ASSERT_TRUE(service->WaitForOutput({"Simulator control socket serving " + socketPath, "UI Listener started"}))
            << service->output();
    }

    // For rows that may lag behind the log line the test has just waited for: the listing is
    // passed as a callable, so that it can be taken afresh until it has count rows.
    Rows ListAtLeast(SimControl& control, const std::string& command, size_t count) {
        return kolt_test::ListedAtLeast([&] { return List(control, command); }, count);
    }
    // "idle" goes first so that the rows are read once the library is quiet. A reply that cannot
    // be read as rows records a test failure and comes back as an empty list.
    Rows List(SimControl& control, const std::string& command) {
        EXPECT_EQ(control.Send("idle"), "ok");
        auto rows = SimControl::Rows(control.Send(command));
        EXPECT_TRUE(rows) << command;
        return rows.value_or(Rows{});
    }

    // Declared first, so it is in place before the other members and outlives the service and the
    // peer.
    NetNs netns;
    settings_test::TempRoot root;
    // This initialiser and the next read root, and the environment entry below reads socketPath,
    // so these declarations cannot be reordered freely.
    const std::string bundle = root.root() + "/Applications/Communicator.app";
    const std::string socketPath = root.root() + "/simulator.sock";
    kolt_test::ScopedEnv control{"KOLT_SIMULATOR_CONTROL", socketPath};
    kolt_test::ScopedEnv headsets{"KOLT_SIMULATED_HEADSETS", "hs-1,Evolve 75,0x1395,0x0001"};
    // Declared before service, so the service is destroyed while its peer still exists.
    std::unique_ptr<UcOnePeer> peer;
    std::unique_ptr<service_test::ServiceProcess> service;
};

TEST_F(KoltsdkUcOneTest, RegistersCarriesACallAndStartsOverWhenTheChannelCloses) {
    // This local hides the fixture's member of the same name, which only holds the environment
    // variable.
    SimControl control(socketPath);
    ASSERT_TRUE(control.Connected());

    auto connect = peer->Wait("connect");
    ASSERT_TRUE(connect) << service->output();
    EXPECT_NE(connect->getValue<std::string>("body").find(R"("usb_headset":"true")"), std::string::npos);
    // UC-One needs time to set the session up: the channel opens no earlier than 10 s later.
    auto channel = peer->Wait("channel");
    ASSERT_TRUE(channel) << service->output();
    EXPECT_EQ(channel->getValue<std::string>("path"), "/channel?session_id=s1");
    // Both times come from the peer's own records, so a delay in this test's reading does not
    // count: a connect at 3.0 and a channel at 13.2 give 10.2, which passes.
    EXPECT_GE(channel->getValue<double>("t") - connect->getValue<double>("t"), 10.0);
    EXPECT_EQ(List(control, "recorded CreateCallControlInstance"),
              (Rows{{"Communicator", "CreateCallControlInstance", "Communicator", "BroadSoft", "22.1", "false"}}));

    ASSERT_TRUE(peer->Push(Notification("registration", R"({"accepted": true})")));
    auto subscribe = peer->Wait("api");
    ASSERT_TRUE(subscribe);
    // The comparison is ordered: the same parameters in another sequence would fail.
    EXPECT_EQ(UcOnePeer::Params(subscribe),
              (Strings{"events=ContactChanges,PresenceChanges,Calls", "session_id=s1", "cmd=SubscribeEvents"}));
    ASSERT_TRUE(peer->Push(Notification("SessionCapabilities", R"({"capabilities": "xCallx"})")));
    ASSERT_TRUE(service->WaitForOutput({"Sending login event"})) << service->output();
    EXPECT_EQ(ListAtLeast(control, "recorded SendLoginEvent", 1), (Rows{{"Communicator", "SendLoginEvent"}}));

    // UC-One rings, the headset answers.
    ASSERT_TRUE(peer->Push(
        Notification("CallState", R"({"contact_id": 1, "id": 5, "direction": "incoming", "state": "ringing"})")));
    ASSERT_TRUE(service->WaitForOutput({"Creating Broadsoft Incoming Call 5"})) << service->output();
    // The numeric id 5 of the notification is listed as the text "5", and the CallAnswer request
    // below must carry the same id.
    EXPECT_EQ(ListAtLeast(control, "calls", 1), (Rows{{"Communicator", "5", "Ringing"}}));
    EXPECT_EQ(control.Send("press Answer"), "ok");
    auto answer = peer->Wait("api");
    ASSERT_TRUE(answer);
    EXPECT_EQ(UcOnePeer::Params(answer), (Strings{"id=5", "session_id=s1", "cmd=CallAnswer"}));

    // The client drops the channel: signed out, and the registration starts over.
    peer->SetConnect(R"("answer": "already")");
    // The answer to the next connect has to be set before this, because the closed channel is what
    // starts the new registration.
    peer->CloseChannel();
    ASSERT_TRUE(service->WaitForOutput({"Sending logout event"})) << service->output();
    EXPECT_EQ(ListAtLeast(control, "recorded SendLogoutEvent", 1), (Rows{{"Communicator", "SendLogoutEvent"}}));
    ASSERT_TRUE(peer->Wait("connect"));
    ASSERT_TRUE(service->WaitForOutput({"Already connected"})) << service->output();

    // The client is uninstalled between two attempts: the adapter goes at once.
    std::filesystem::remove_all(bundle);
    ASSERT_TRUE(service->WaitForOutput({"Destroying the UC-One adapter"})) << service->output();
    // The clock starts when the test sees the line, and the limit below shows that a registration
    // in progress ends promptly instead of holding up the removal.
    const auto destroying = std::chrono::steady_clock::now();
    ASSERT_TRUE(service->WaitForOutput({"End PerformRegistration"})) << service->output();
    EXPECT_LT(std::chrono::steady_clock::now() - destroying, 1500ms);
    // The hub drops its reference right after Destroy: the call-control object goes with it.
    Rows deleted;
    // Stops at the first row found. If the time runs out, deleted is still empty and the
    // comparison below reports it.
    for (auto until = std::chrono::steady_clock::now() + kolt_test::kWaitLimit;
         deleted.empty() && std::chrono::steady_clock::now() < until;)
        deleted = List(control, "recorded DeleteCallControlInstance");
    EXPECT_EQ(deleted, (Rows{{"Communicator", "DeleteCallControlInstance"}}));

    ASSERT_EQ(::kill(service->pid(), SIGTERM), 0);
    int status = service->WaitForExit();
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first and a
    // service killed by a signal fails too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << service->output();
}

} // namespace
