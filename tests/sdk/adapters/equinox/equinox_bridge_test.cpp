// The Equinox bridge end to end: a peer playing the Avaya client under its process name and on its socket,
// the device library's simulator on the other side. Registration, call states both ways, framing of
// joined, split and long messages, reconnects, and teardown.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/callcontrol/simulator.h"
#include "sdk/adapters/equinox/equinox_connection.h"
#include "sdk/adapters/equinox/equinox_impl.h"
#include "sdk/base/path_provider.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/keeping_log.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_limit.h"

namespace kolt_sdk::equinoxbridge {
namespace {

using kolt::callcontrol::simulator::GetDeviceSimulator;
using kolt::callcontrol::simulator::HeadsetButton;
using kolt::callcontrol::simulator::MakeDevice;
using namespace std::chrono_literals;

const std::string kEquinoxFolder = "/Library/Application Support/com.avaya.Avaya-Equinox/AvayaCSDK-";
const std::string kWorkplaceFolder = "/Library/Application Support/com.avaya.Avaya-IX-Workplace/AvayaCSDK-";
const std::string kSoftphone = "Avaya Workplace";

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

// The Avaya client played by avaya_client.py under a process name, listening on its socket.
class AvayaPeer {
public:
    AvayaPeer(const std::string& processName, const std::string& socketPath)
        : m_process({"/usr/bin/python3", AVAYA_CLIENT_SCRIPT, processName, socketPath}) {
        m_listening = !m_process.WaitFor(R"({"peer": "listening")").empty();
    }
    bool Listening() const { return m_listening; }
    void Command(const std::string& line) {
        m_process.Write(line + "\n");
        ASSERT_FALSE(m_process.WaitFor(R"({"peer": "done")").empty()) << line;
    }
    // The next line that starts with prefix; empty when none came in time.
    std::string WaitFor(const std::string& prefix, int timeoutMs = kolt_test::kWaitLimitMs) {
        return m_process.WaitFor(prefix, timeoutMs);
    }
    std::string WaitForRequest(const std::string& type) { return WaitFor("{\"vnd.avaya.clientresources." + type); }

private:
    PeerProcess m_process;
    bool m_listening = false;
};

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string Update(int callId, const std::string& state, bool muted = false, const std::string& extra = "") {
    return R"({"vnd.avaya.clientresources.call.UpdatedEvent.v1":{"vnd.avaya.clientresources.Call.v1":{"callId":")" +
           std::to_string(callId) + R"(","callState":")" + state + R"(","muted":")" + (muted ? "true" : "false") +
           "\"" + extra + "}}}";
}

class EquinoxBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(executor.Running());
        Devices().Reset();
        root.AddBundle(kSoftphone, "4.1");
    }
    void TearDown() override {
        CEquinoxImpl::Destroy();
        adapter.reset();
        Devices().WaitUntilIdle();
        Devices().Reset();
    }

    static kolt::callcontrol::simulator::IDeviceSimulator& Devices() { return GetDeviceSimulator(); }
    static std::string SocketPath(const std::string& folder) { return CEquinoxConnection::SocketPathFor(folder); }

    // Starts the peer, then the adapter, and waits for the login that the registration brings.
    void Connect(AvayaPeer& peer) {
        ASSERT_TRUE(peer.Listening());
        adapter = CEquinoxImpl::CreateInstance(log, kSoftphone, finder);
        ASSERT_FALSE(peer.WaitForRequest("RegisterRequest.v1").empty());
        ASSERT_TRUE(AwaitEvents({"SendLoginEvent"}));
        Devices().ClearRecorded();
    }

    // What the bridge told the device library for the softphone: "<operation> <args>", Send* only.
    static std::vector<std::string> Events() {
        std::vector<std::string> events;
        for (const auto& call : Devices().Recorded()) {
            if (call.target != kSoftphone || call.operation.rfind("Send", 0) != 0) continue;
            std::string text = call.operation;
            for (const auto& arg : call.args) text += " " + arg;
            events.push_back(text);
        }
        return events;
    }
    // Awaits exactly these events (the peer's messages cross a socket and the executor).
    static bool AwaitEvents(const std::vector<std::string>& expected) {
        const auto deadline = std::chrono::steady_clock::now() + kolt_test::kWaitLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            Devices().WaitUntilIdle();
            if (Events().size() >= expected.size()) break;
            std::this_thread::sleep_for(5ms);
        }
        Devices().WaitUntilIdle();
        EXPECT_EQ(Events(), expected);
        return Events() == expected;
    }

    hub_test::AppsRoot root;
    kolt_test::ScopedEnv user{"USER", "u"};
    hub_test::LibraryExecutor executor;
    std::shared_ptr<kolt_test::KeepingLog> log = std::make_shared<kolt_test::KeepingLog>();
    std::shared_ptr<LoginFinder> finder = std::make_shared<LoginFinder>();
    std::shared_ptr<CEquinoxImpl> adapter;
};

TEST_F(EquinoxBridgeTest, CallStatesReachTheLibraryAndPressesReachTheClient) {
    AvayaPeer peer("Avaya Equinox", SocketPath(kEquinoxFolder));
    Connect(peer);
    EXPECT_EQ(finder->Reports().back(), "Avaya Workplace|Avaya Inc|4.1|in");
    Devices().AttachHeadset(MakeDevice("hs-1", "Evolve 75", 0x1395, 1));

    peer.Command("send " + Update(3, "alerting"));
    ASSERT_TRUE(AwaitEvents({"SendIncomingCallEvent 3"}));
    ASSERT_TRUE(Devices().PressButton(HeadsetButton::Answer));
    std::string accept = peer.WaitForRequest("call.AcceptRequest.v1");
    EXPECT_NE(accept.find(R"({"callId":"3","transactionId":")"), std::string::npos) << accept;

    Devices().ClearRecorded();
    peer.Command("send " + Update(3, "established", true));
    ASSERT_TRUE(AwaitEvents({"SendActiveCallEvent 3", "SendMuteStatus true"}));
    ASSERT_TRUE(Devices().PressButton(HeadsetButton::Mute)); // the opposite of the state reported
    std::string mute = peer.WaitForRequest("call.MuteRequest.v1");
    EXPECT_NE(mute.find(R"({"callId":"3","muted":"false","transactionId":")"), std::string::npos) << mute;

    Devices().ClearRecorded();
    peer.Command("send " + Update(3, "ended", true));
    ASSERT_TRUE(AwaitEvents({"SendMuteStatus false", "SendEndCallEvent 3"}));

    Devices().ClearRecorded();
    peer.Command("send " + Update(4, "alerting", false, R"(,"remote":"true")"));
    peer.Command("send " + Update(5, "far_end_renegotiating"));
    peer.Command(R"(send {"vnd.avaya.clientresources.Error.v1":{"displayMessage":"Busy"}})");
    peer.Command("send " + Update(6, "held"));
    ASSERT_TRUE(AwaitEvents({"SendHoldCallEvent 6"})); // the remote call, the unknown word, the error: nothing
    EXPECT_TRUE(log->Has("ignore event when remote is set"));
    EXPECT_TRUE(log->Has("Received Error : Busy"));
}

TEST_F(EquinoxBridgeTest, RedialGoesOutOnlyWhenPreferred) {
    AvayaPeer peer("Avaya Equinox", SocketPath(kEquinoxFolder));
    Connect(peer);
    Devices().AttachHeadset(MakeDevice("hs-1", "Evolve 75", 0x1395, 1));
    peer.Command("send " + Update(8, "initiating", false, R"(,"remotePartyNumber":"200")"));
    peer.Command("send " + Update(8, "ended"));
    ASSERT_TRUE(AwaitEvents({"SendOutgoingCallEvent 8", "SendEndCallEvent 8"}));

    ASSERT_TRUE(Devices().PressButton(HeadsetButton::Redial));
    Devices().WaitUntilIdle();
    EXPECT_TRUE(log->Has("Softphone not set as Preferred SP.", logmanager::LOG_WARNING));

    adapter->SetIsPreferredSP(true);
    ASSERT_TRUE(Devices().PressButton(HeadsetButton::Redial));
    std::string redial = peer.WaitForRequest("call.CreateRequest.v1");
    EXPECT_NE(redial.find(R"({"remotePartyNumber":"200","transactionId":")"), std::string::npos) << redial;
    // The request of the press while not preferred never came: the first create request is this one.
    EXPECT_TRUE(peer.WaitFor("{\"vnd.avaya.clientresources.call.CreateRequest", 300).empty());
}

TEST_F(EquinoxBridgeTest, MessagesAreFramedByTheirNulWhateverTheReads) {
    AvayaPeer peer("Avaya Equinox", SocketPath(kEquinoxFolder));
    Connect(peer);
    const std::string two = Update(1, "alerting") + '\0' + Update(2, "alerting") + '\0';
    peer.Command("raw " + Hex(two));
    ASSERT_TRUE(AwaitEvents({"SendIncomingCallEvent 1", "SendIncomingCallEvent 2"}));

    Devices().ClearRecorded();
    const std::string split = Update(3, "alerting") + '\0';
    peer.Command("raw " + Hex(split.substr(0, 40)));
    peer.Command("raw " + Hex(split.substr(40)));
    ASSERT_TRUE(AwaitEvents({"SendIncomingCallEvent 3"}));

    Devices().ClearRecorded();
    const std::string name(3000, 'n');
    peer.Command("raw " + Hex(Update(4, "alerting", false, R"(,"remotePartyName":")" + name + "\"") + '\0'));
    ASSERT_TRUE(AwaitEvents({"SendIncomingCallEvent 4"}));
    EXPECT_EQ(log->Count("This message from Avaya server is not processed"), 0);

    // A text that never ends is dropped at its bound; the stream goes on after its next NUL.
    Devices().ClearRecorded();
    peer.Command("raw " + Hex(std::string(70000, 'x') + '\0' + Update(5, "alerting") + '\0'));
    ASSERT_TRUE(AwaitEvents({"SendIncomingCallEvent 5"}));
    EXPECT_EQ(log->CountPrefix("Dropping an unterminated message of "), 1);
}

TEST_F(EquinoxBridgeTest, DisconnectAndPeerCloseBothLogOutAndReconnect) {
    AvayaPeer peer("Avaya Equinox", SocketPath(kEquinoxFolder));
    Connect(peer);

    peer.Command("disconnect");
    ASSERT_FALSE(peer.WaitFor(R"({"peer": "closed")").empty());
    ASSERT_FALSE(peer.WaitFor(R"({"peer": "connected")").empty());
    ASSERT_FALSE(peer.WaitForRequest("RegisterRequest.v1").empty());
    ASSERT_TRUE(AwaitEvents({"SendLogoutEvent", "SendLoginEvent"}));

    Devices().ClearRecorded();
    peer.Command("close");
    ASSERT_FALSE(peer.WaitFor(R"({"peer": "connected")").empty());
    ASSERT_FALSE(peer.WaitForRequest("RegisterRequest.v1").empty());
    ASSERT_TRUE(AwaitEvents({"SendLogoutEvent", "SendLoginEvent"}));
}

TEST_F(EquinoxBridgeTest, EquinoxFolderWinsWhenBothClientsRun) {
    AvayaPeer workplace("Avaya IX Workplace", SocketPath(kWorkplaceFolder));
    AvayaPeer equinox("Avaya Equinox", SocketPath(kEquinoxFolder));
    Connect(equinox);
    EXPECT_TRUE(log->Has("Avaya Equinox is running "));
    EXPECT_TRUE(workplace.WaitFor(R"({"peer": "connected")", 200).empty());
}

TEST_F(EquinoxBridgeTest, WorkplaceIsFoundByItsLongProcessName) {
    AvayaPeer workplace("Avaya IX Workplace", SocketPath(kWorkplaceFolder));
    Connect(workplace);
    EXPECT_TRUE(log->Has("Avaya Workplace is running "));
}

TEST_F(EquinoxBridgeTest, TeardownDoesNotWaitOutThePauseWithoutClient) {
    adapter = CEquinoxImpl::CreateInstance(log, kSoftphone, finder);
    EXPECT_EQ(CEquinoxImpl::CreateInstance(log, "Other", finder), adapter);
    EXPECT_EQ(adapter->GetID(), kSoftphone);
    const auto start = std::chrono::steady_clock::now();
    CEquinoxImpl::Destroy();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(CEquinoxImpl::GetInstance());
    adapter.reset();
}

TEST_F(EquinoxBridgeTest, PathBeyondTheAddressIsRefused) {
    kolt_test::ScopedEnv longUser{"USER", std::string(40, 'l')};
    AvayaPeer peer("Avaya Equinox", common_utils::CPathProvider::Root() + "/s");
    ASSERT_TRUE(peer.Listening());
    adapter = CEquinoxImpl::CreateInstance(log, kSoftphone, finder);
    const auto deadline = std::chrono::steady_clock::now() + kolt_test::kWaitLimit;
    while (!(log->CountPrefix("Socket path too long") > 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE((log->CountPrefix("Socket path too long") > 0));
    EXPECT_EQ(log->Count("Connection successful"), 0);
}

// Writes every line to standard error at once, where a death test's parent reads what its child logged.
class StderrLog : public logmanager::ILogManager {
public:
    void Log(int, const std::string& component, int, const std::string& text) override {
        std::fputs((component + ": " + text + "\n").c_str(), stderr);
    }
    void Log(int, const std::string& text) override { std::fputs((text + "\n").c_str(), stderr); }
    void CloseLogManager() override {}
};

using EquinoxBridgeDeathTest = EquinoxBridgeTest;

// An adapter that is never destroyed, as in the service: its receive thread must still be stopped and
// joined when the process exits, before the statics it reads are destroyed under it.
TEST_F(EquinoxBridgeDeathTest, ProcessExitStopsAndJoinsTheReceiveThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Never released, as the hub's finder and the adapter's listener keep each other; reachable
            // from here, so the leak check does not count it.
            static const auto* kept = new std::shared_ptr<CEquinoxImpl>(CEquinoxImpl::CreateInstance(
                std::make_shared<StderrLog>(), kSoftphone, std::make_shared<LoginFinder>()));
            (void)kept;
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "AvayaReceiveThreadProc - end");
}

} // namespace
} // namespace kolt_sdk::equinoxbridge
