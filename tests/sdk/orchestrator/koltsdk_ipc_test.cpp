// The service program and softphones that embed the IPC client: softphone peers on the machine-wide
// segment, the headsets through the simulator's control socket, the desktop application's view through
// the UI websocket.

#include <gtest/gtest.h>

#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/sdk/orchestrator/service_process.h"
#include "tests/sdk/orchestrator/settings_test_support.h"
#include "tests/support/ipc_softphone.h"
#include "tests/support/netns.h"
#include "tests/support/private_shm.h"
#include "tests/support/sim_control.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_limit.h"
#include "tests/support/wss_peer.h"

namespace {

using namespace std::chrono_literals;
using kolt_test::IpcSoftphone;
using kolt_test::SimControl;
using kolt_test::Tree;
using Rows = std::vector<std::vector<std::string>>;

const char* const kSegmentName = "/KOLTSDKSharedMemIPC";
const char* const kSemaphore = "/KOLTSDKSharedMemIPCMutex";
// Two cycles of the service's transport: long enough for a message that was going to come.
constexpr auto kTwoCycles = 2000ms;

bool SegmentExists() {
    return std::filesystem::exists(std::string("/dev/shm") + kSegmentName);
}

void RemoveSegmentAndLock() {
    ::shm_unlink(kSegmentName);
    ::sem_unlink(kSemaphore);
}

std::string Id(int n) {
    char text[33];
    std::snprintf(text, sizeof(text), "%032x", 0xc0ffee00 + n);
    return text;
}

std::string Login(const std::string& name) {
    return R"({"MessageId": "MSG_SP_LOGIN", "SoftphoneName": ")" + name +
           R"(", "SoftphoneBrandName": "Cisco", "SoftphoneVersion": "14.1"})";
}

std::string Event(const std::string& event, const std::string& fields = "") {
    return R"({"MessageId": ")" + event + "\"" + (fields.empty() ? "" : ", " + fields) + "}";
}

// The next decrypted message of this event the peer received.
std::optional<Tree> Received(IpcSoftphone& peer, const std::string& event,
                             std::chrono::milliseconds timeout = kolt_test::kWaitLimit) {
    return peer.WaitFor(
        "message", [&](const Tree& t) { return t.get("json.MessageId", "") == event; }, timeout);
}

class KoltsdkIpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!netns.Ok()) std::cerr << "on the machine's loopback: " << netns.Why() << "\n";
        if (!shm.Ok()) std::cerr << "on the machine's /dev/shm: " << shm.Why() << "\n";
        RemoveSegmentAndLock();
        root.makeDataFolder();
        settings_test::WriteFile(root.dataFile("config.dat"), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n"
                                                              "<PaVikSFSDK>\n    <LogLevel>Debug</LogLevel>\n"
                                                              "</PaVikSFSDK>\n");
        std::string key(64, '\0');
        std::mt19937 random(std::random_device{}());
        for (char& byte : key) byte = static_cast<char>(random());
        settings_test::WriteFile(keyFile, key);
        ::chmod(keyFile.c_str(), 0600);
        service = std::make_unique<service_test::ServiceProcess>(std::vector<std::string>{});
        ASSERT_GT(service->pid(), 0);
        ASSERT_TRUE(service->WaitForOutput(
            {"Simulator control socket serving " + socketPath, "UI Listener started", "KOLTSDK Version: "}))
            << service->output();
        control = std::make_unique<SimControl>(socketPath);
        ASSERT_TRUE(control->Connected());
    }
    void TearDown() override {
        peers.clear();
        service.reset();
        RemoveSegmentAndLock();
    }

    // A peer that completed the handshake.
    IpcSoftphone& Connect() {
        auto& peer = *peers.emplace_back(std::make_unique<IpcSoftphone>(Id(static_cast<int>(peers.size())), keyFile));
        peer.Handshake("Connection Request V4.0");
        EXPECT_TRUE(peer.WaitForPlain("Connection Established V4.0")) << service->output();
        return peer;
    }
    IpcSoftphone& LoggedIn(const std::string& name) {
        IpcSoftphone& peer = Connect();
        peer.SendJson(Login(name));
        auto status = Received(peer, "MSG_SP_LOGIN_STATUS");
        EXPECT_TRUE(status && status->get("json.Status", "") == "true") << service->output();
        return peer;
    }

    // The rows of a listing command once the library is quiet.
    Rows List(const std::string& command) {
        EXPECT_EQ(control->Send("idle"), "ok");
        auto rows = SimControl::Rows(control->Send(command));
        EXPECT_TRUE(rows) << command;
        return rows.value_or(Rows{});
    }
    Rows ListAtLeast(const std::string& command, size_t count) {
        return kolt_test::ListedAtLeast([&] { return List(command); }, count);
    }
    // The operations recorded for one softphone, in order.
    std::vector<std::string> Operations(const std::string& softphone) {
        std::vector<std::string> operations;
        for (const auto& row : List("recorded"))
            if (!row.empty() && row[0] == softphone) operations.push_back(row.size() > 1 ? row[1] : "");
        return operations;
    }

    // The desktop application's answer to one request, skipping the notifications before it.
    std::string Ask(const std::string& cmd, const std::string& data = "{}") {
        if (!ui) {
            ui =
                std::make_unique<kolt_test::WssPeer>(std::vector<std::string>{"--ca", root.dataFile("cert/local.crt")});
            EXPECT_EQ(ui->Event(), "OPEN");
        }
        ui->Send(R"({"cmd":")" + cmd + R"(","data":)" + data + R"(,"timestamp":"1","type":"request","version":"2.0"})");
        for (int i = 0; i < 20; ++i) {
            auto message = ui->Receive();
            if (!message) return "";
            if (message->find("\"type\":\"response\"") != std::string::npos) return *message;
        }
        return "";
    }
    bool ListedOnUI(const std::string& name) {
        return Ask("getAvailableSPDetails").find("\"" + name + "\"") != std::string::npos;
    }

    // Where namespaces can be had, the UI port and the segment's names meet no other run on the machine;
    // elsewhere the ctest lock keeps them to one test.
    PrivateShm shm;
    NetNs netns;
    settings_test::TempRoot root;
    const std::string keyFile = root.dataFile("SecureIPCKey.dat");
    const std::string socketPath = root.root() + "/simulator.sock";
    kolt_test::ScopedEnv controlEnv{"KOLT_SIMULATOR_CONTROL", socketPath};
    kolt_test::ScopedEnv headsets{"KOLT_SIMULATED_HEADSETS", "hs-1,Evolve 75,0x1395,0x0001"};
    std::unique_ptr<service_test::ServiceProcess> service;
    std::unique_ptr<SimControl> control;
    std::unique_ptr<kolt_test::WssPeer> ui;
    std::vector<std::unique_ptr<IpcSoftphone>> peers;
};

TEST_F(KoltsdkIpcTest, AJabberSoftphoneLogsInFollowsTheHeadsetAndTheServiceEndsCleanly) {
    IpcSoftphone& peer = Connect();
    // Answered before any login.
    peer.SendJson(Event("MSG_SYSTEM_INFO"));
    auto info = Received(peer, "MSG_SYSTEM_INFO");
    ASSERT_TRUE(info) << service->output();
    EXPECT_EQ(info->get("json.ProductName", ""), "KOLTSDK");
    EXPECT_EQ(info->get("json.Version", ""), "12.4.0.5478");

    peer.SendJson(Login("Cisco Jabber"));
    auto status = Received(peer, "MSG_SP_LOGIN_STATUS");
    ASSERT_TRUE(status) << service->output();
    EXPECT_EQ(status->get("json.Status", ""), "true");
    EXPECT_EQ(List("recorded CreateCallControlInstance"),
              (Rows{{"Cisco Jabber", "CreateCallControlInstance", "Cisco Jabber", "", "", "false"}}));
    EXPECT_EQ(Operations("Cisco Jabber"),
              (std::vector<std::string>{"CreateCallControlInstance", "SendPresence", "SendLoginEvent"}));
    EXPECT_EQ(List("recorded SendPresence"), (Rows{{"Cisco Jabber", "SendPresence", "Available"}}));
    EXPECT_TRUE(ListedOnUI("Cisco Jabber"));

    // A second login: no second object.
    peer.SendJson(Login("Cisco Jabber"));
    ASSERT_TRUE(Received(peer, "MSG_SP_LOGIN_STATUS"));
    EXPECT_EQ(List("recorded CreateCallControlInstance").size(), 1u);
    EXPECT_EQ(List("recorded SendLoginEvent").size(), 2u);

    // A call rings and the headset answers.
    peer.SendJson(Event("MSG_INCOMING_CALL", R"("CallId": "c1")"));
    ASSERT_TRUE(service->WaitForOutput({"SendIncomingCallEvent: c1"})) << service->output();
    EXPECT_EQ(ListAtLeast("calls", 1), (Rows{{"Cisco Jabber", "c1", "Ringing"}}));
    ASSERT_EQ(control->Send("press Answer"), "ok");
    auto accept = Received(peer, "MSG_HS_ACCEPT_CALL");
    ASSERT_TRUE(accept) << service->output();
    EXPECT_EQ(accept->get("json.CallId", ""), "c1");
    peer.SendJson(Event("MSG_ACTIVE_CALL", R"("CallId": "c1")"));
    ASSERT_TRUE(service->WaitForOutput({"SendActiveCallEvent: c1"})) << service->output();
    EXPECT_EQ(ListAtLeast("recorded SendActiveCallEvent", 1), (Rows{{"Cisco Jabber", "SendActiveCallEvent", "c1"}}));
    ASSERT_EQ(control->Send("press Mute"), "ok");
    auto mute = Received(peer, "MSG_HS_CALL_MUTE");
    ASSERT_TRUE(mute) << service->output();
    EXPECT_EQ(mute->get("json.MuteStatus", ""), "1");

    // Made the default softphone: off-hook and redial reach it, redial with the device it chose.
    EXPECT_NE(Ask("setCCSettings", R"({"DefaultSP":{"SPName":"Cisco Jabber"}})").find("SUCCESS"), std::string::npos);
    ASSERT_EQ(control->Send("press OffHook"), "ok");
    auto offHook = Received(peer, "MSG_HS_OFFHOOK");
    ASSERT_TRUE(offHook) << service->output();
    EXPECT_EQ(offHook->get("json.DeviceInstanceId", ""), "hs-1");
    peer.SendJson(Event("MSG_SP_ACTIVE_DEVICE_CHANGED", R"("DeviceInstanceId": "hs-1", "SupportedDevice": "true")"));
    ASSERT_TRUE(service->WaitForOutput({"SendActiveDeviceChanged: 1 hs-1"})) << service->output();
    // The adapter keeps the device before the library hears of it.
    ASSERT_EQ(ListAtLeast("recorded SendActiveDeviceChanged", 1).size(), 1u);
    ASSERT_EQ(control->Send("press Redial"), "ok");
    auto redial = Received(peer, "MSG_HS_REDIAL");
    ASSERT_TRUE(redial) << service->output();
    EXPECT_EQ(redial->get("json.DeviceInstanceId", ""), "hs-1");

    // Ended with the softphone still logged in.
    ASSERT_EQ(::kill(service->pid(), SIGTERM), 0);
    int exit = service->WaitForExit();
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << exit << "\n" << service->output();
    EXPECT_EQ(service->output().find("terminate called"), std::string::npos) << service->output();
    EXPECT_FALSE(SegmentExists());
}

TEST_F(KoltsdkIpcTest, TwoClientsUnderOneNameSilenceAndAnOversizedHeadset) {
    IpcSoftphone& unnamed = Connect();
    IpcSoftphone& first = LoggedIn("Cisco Jabber");
    IpcSoftphone& nameless = Connect();
    nameless.SendJson(Login(""));
    ASSERT_TRUE(Received(nameless, "MSG_SP_LOGIN_STATUS"));
    // The unnamed client keeps its adapter: it is still answered.
    unnamed.SendJson(Event("MSG_SYSTEM_INFO"));
    EXPECT_TRUE(Received(unnamed, "MSG_SYSTEM_INFO")) << service->output();

    // Not preferred: off-hook stays in the service.
    ASSERT_EQ(control->Send("press OffHook"), "ok");
    ASSERT_TRUE(service->WaitForOutput({"Ignoring offhook event, since it is not set as preferred SP"}))
        << service->output();
    EXPECT_FALSE(Received(first, "MSG_HS_OFFHOOK", kTwoCycles));

    // A second client under the same name takes the first one's place.
    IpcSoftphone& second = LoggedIn("Cisco Jabber");
    ASSERT_TRUE(service->WaitForOutput({"Remove SP adapter from CIpcBridgeFactory"})) << service->output();
    first.SendJson(Event("MSG_INCOMING_CALL", R"("CallId": "old")"));
    ASSERT_TRUE(service->WaitForOutput({"No SP adapters associated with client to process SP events"}))
        << service->output();
    first.Command("leave");
    ASSERT_TRUE(service->WaitForOutput({"SP Adapter not found"})) << service->output();
    EXPECT_TRUE(ListedOnUI("Cisco Jabber"));

    // A headset whose name does not fit a record: refused, and the service goes on.
    ASSERT_EQ(control->Send("attach hs-2," + std::string(900, 'N') + ",0x1395,0x0002"), "ok");
    ASSERT_TRUE(service->WaitForOutput({"Message not sent to the softphone: MSG_HS_AVAILABLE"})) << service->output();
    second.SendJson(Event("MSG_SYSTEM_INFO"));
    EXPECT_TRUE(Received(second, "MSG_SYSTEM_INFO")) << service->output();

    // The softphone goes silent: logged out in the library and on the UI (after 5 s of silence).
    const size_t logouts = List("recorded SendLogoutEvent").size();
    second.Command("stop_heartbeat");
    const auto silent = std::chrono::steady_clock::now();
    bool gone = false;
    while (!gone && std::chrono::steady_clock::now() - silent < kolt_test::kWaitLimit) {
        gone = !ListedOnUI("Cisco Jabber");
        if (!gone) std::this_thread::sleep_for(200ms); // the UI has no push for this; poll it
    }
    EXPECT_TRUE(gone) << service->output();
    EXPECT_GT(List("recorded SendLogoutEvent").size(), logouts) << service->output();
}

} // namespace
