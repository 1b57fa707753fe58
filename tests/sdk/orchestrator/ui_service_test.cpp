// The service in this process as the desktop application meets it: the real orchestrator with its
// softphone hub, the UI bridge on 127.0.0.1:41090 and the device library stand-in, whose headsets and
// softphones only the process itself can drive, against a TLS websocket client.

#include "sdk/orchestrator/orchestrator.h"

#include "sdk/common/task_executor.h"
#include "sdk/orchestrator/sdk_data_manager.h"
#include "sdk/orchestrator/ui_interface_handler.h"
#include "tests/sdk/orchestrator/orchestrator_test_support.h"
#include "tests/sdk/orchestrator/settings_test_support.h"
#include "tests/support/netns.h"
#include "tests/support/wss_peer.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace kolt_sdk {
namespace {

using kolt::callcontrol::simulator::GetDeviceSimulator;
using kolt::callcontrol::simulator::MakeDevice;
using kolt_test::WssPeer;
using orchestrator::CSDKDataManager;
using orchestrator::CUIInterfaceHandler;
using orchestrator::ISDKDataManager;
using orchestrator_test::KeepingLog;

Poco::JSON::Object::Ptr Parse(const std::string& text) {
    Poco::JSON::Parser parser;
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

std::string Request(const std::string& cmd, const std::string& data = "{}") {
    return R"({"cmd":")" + cmd + R"(","data":)" + data + R"(,"timestamp":"1","type":"request","version":"2.0"})";
}

// The settings store of the service, except that nothing it is asked to save is saved.
class UnsavingStore : public ISDKDataManager {
public:
    explicit UnsavingStore(std::shared_ptr<ISDKDataManager> store) : m_store(std::move(store)) {}
    void DestroyInstance() override { m_store->DestroyInstance(); }
    bool Write(const std::string&, const std::string&) override { return false; }
    int32_t GetXMLMsgListenerPort() const override { return m_store->GetXMLMsgListenerPort(); }
    std::string GetLoggingLevel() const override { return m_store->GetLoggingLevel(); }
    orchestrator::SoftphonePriorityMap GetSoftphoneNameAndPriorityFromFile() override {
        return m_store->GetSoftphoneNameAndPriorityFromFile();
    }
    std::string GetDefaultSoftphoneName() const override { return m_store->GetDefaultSoftphoneName(); }
    int32_t GetSPListRefreshTimeInterval() const override { return m_store->GetSPListRefreshTimeInterval(); }
    std::shared_ptr<orchestrator::CSDKPDSData> GetSDKPDSDataInstance() override {
        return m_store->GetSDKPDSDataInstance();
    }

private:
    std::shared_ptr<ISDKDataManager> m_store;
};

class UIServiceTest : public ::testing::Test {
protected:
    // One root for the process: the bridge, made once, keeps the paths of its TLS material.
    // Where namespaces can be had the bridge and its clients get a loopback of their own, so the fixed
    // port cannot meet another run on this machine; elsewhere the ctest lock keeps the port to one test.
    static void SetUpTestSuite() {
        netns = new NetNs;
        if (!netns->Ok()) std::cerr << "on the machine's loopback: " << netns->Why() << "\n";
        root = new settings_test::TempRoot;
    }
    static void TearDownTestSuite() {
        delete root;
        root = nullptr;
        delete netns;
        netns = nullptr;
    }
    void SetUp() override {
        GetDeviceSimulator().Reset();
        // Each test starts from default settings.
        std::error_code ignored;
        for (const char* name : {"config.dat", "BLConfig.json", "SoftphoneInfo.dat"})
            std::filesystem::remove(root->dataFile(name), ignored);
    }
    void TearDown() override {
        if (orchestrator) orchestrator->ResetOrchestrator();
        orchestrator.reset();
        handler.reset();
        CSDKDataManager::GetInstance()->DestroyInstance();
        common_utils::CKOLTTaskExecutor::DestroyExecutorInstance();
        GetDeviceSimulator().WaitUntilIdle();
        GetDeviceSimulator().Reset();
    }

    // The service's own parts, with the test's log; the UI handler's store is wrapped when asked.
    void Start(bool saving = true) {
        OrchestratorParts parts = OrchestratorParts::Default();
        parts.createLogManager = [this](const std::string&, bool, const std::string&) { return log; };
        auto createUI = parts.createUIInterfaceHandler;
        parts.createUIInterfaceHandler = [this, createUI, saving](auto logManager, auto store, auto blConfig) {
            if (!saving) store = std::make_shared<UnsavingStore>(store);
            auto made = createUI(logManager, store, blConfig);
            handler = std::dynamic_pointer_cast<CUIInterfaceHandler>(made);
            return made;
        };
        orchestrator = std::make_unique<COrchestrator>(parts);
        ASSERT_TRUE(log->Has("UI Listener started")) << "is port 41090 taken?";
    }

    // A client past its connection notification.
    std::unique_ptr<WssPeer> Connect() {
        auto peer = std::make_unique<WssPeer>(std::vector<std::string>{"--ca", root->dataFile("cert/local.crt")});
        EXPECT_EQ(peer->Event(), "OPEN");
        auto connected = peer->Receive();
        EXPECT_TRUE(connected && connected->find("MSG_CC_WS_Connected") != std::string::npos) << peer->LastEvent();
        return peer;
    }

    // The data of the next notification of that kind, skipping others; nullptr when none comes.
    static Poco::JSON::Object::Ptr NextEvent(WssPeer& peer, const std::string& type) {
        for (int i = 0; i < 10; ++i) {
            auto message = peer.Receive();
            if (!message) return nullptr;
            auto data = Parse(*message)->getObject("data");
            if (data && data->optValue<std::string>("EventType", "") == type) return data;
        }
        return nullptr;
    }

    // Sends a request; the next message must be its response, and its data is returned.
    static Poco::JSON::Object::Ptr Ask(WssPeer& peer, const std::string& cmd, const std::string& data = "{}") {
        peer.Send(Request(cmd, data));
        auto message = peer.Receive();
        if (!message) return nullptr;
        auto reply = Parse(*message);
        EXPECT_EQ(reply->getValue<std::string>("type"), "response") << *message;
        EXPECT_EQ(reply->getValue<std::string>("cmd"), cmd) << *message;
        return reply->getObject("data");
    }

    static NetNs* netns;
    static settings_test::TempRoot* root;
    std::shared_ptr<KeepingLog> log = std::make_shared<KeepingLog>();
    std::unique_ptr<IOrchestrator> orchestrator;
    std::shared_ptr<CUIInterfaceHandler> handler;
};

NetNs* UIServiceTest::netns = nullptr;
settings_test::TempRoot* UIServiceTest::root = nullptr;

TEST_F(UIServiceTest, AttachedHeadsetIsAnnouncedAndADetachOnlyStored) {
    Start();
    auto peer = Connect();
    GetDeviceSimulator().AttachHeadset(MakeDevice("hs-1", "Evolve 75", 0x1395, 0x00a0));
    auto data = NextEvent(*peer, "MSG_CC_HS_Connection_Change");
    ASSERT_TRUE(data) << peer->LastEvent();
    EXPECT_EQ(data->getValue<std::string>("HSConnected"), "YES");
    auto details = data->getObject("HSDetails");
    ASSERT_TRUE(details);
    EXPECT_EQ(details->getValue<std::string>("HSName"), "Evolve 75");
    EXPECT_EQ(details->getValue<std::string>("DeviceInstance"), "hs-1");
    EXPECT_EQ(details->getValue<std::string>("DualSoftphoneSupport"), "YES");
    ASSERT_EQ(handler->GetConnectedHeadsets().size(), 1u);
    EXPECT_EQ(handler->GetHSInfo("vid_1395").deviceInstance, "hs-1");

    ASSERT_TRUE(GetDeviceSimulator().DetachHeadset("hs-1"));
    ASSERT_TRUE(GetDeviceSimulator().WaitUntilIdle());
    EXPECT_TRUE(handler->GetConnectedHeadsets().empty());
    // Nothing was sent for the detach: the next message is the answer to this request.
    auto headsets = Ask(*peer, "getNamesOfConnectedHS");
    ASSERT_TRUE(headsets) << peer->LastEvent();
    EXPECT_EQ(headsets->getArray("ConnHeadsets")->size(), 0u);
}

TEST_F(UIServiceTest, AnInstantMessageIsAnnounced) {
    Start();
    GetDeviceSimulator().AttachHeadset(MakeDevice("hs-1", "Evolve 75", 0x1395, 0x00a0));
    ASSERT_TRUE(GetDeviceSimulator().WaitUntilIdle());
    auto peer = Connect();
    orchestrator_test::SilentCallControlListener listener;
    orchestrator_test::SilentLogger logger;
    auto control =
        kolt::callcontrol::sdk::CreateCallControlInstance({"Teams", "Microsoft", ""}, listener, logger, false);
    control->GetSoftphoneEventHandler()->SendIMNotification();
    auto data = NextEvent(*peer, "MSG_CC_SF_NEW_MESSAGE");
    EXPECT_TRUE(data) << peer->LastEvent();
    control.reset();
}

TEST_F(UIServiceTest, ADefaultSoftphoneThatIsNotSavedIsAFailure) {
    Start(false);
    const std::string before = settings_test::ReadFile(root->dataFile("config.dat"));
    const std::string routed = GetDeviceSimulator().DefaultSoftphone();
    ASSERT_NE(routed, "Zoom");
    auto peer = Connect();
    auto result = Ask(*peer, "setCCSettings", R"({"DefaultSP":{"SPName":"Zoom"}})");
    ASSERT_TRUE(result) << peer->LastEvent();
    std::ostringstream text;
    result->stringify(text);
    EXPECT_EQ(text.str(), R"({"DefaultSP":"FAILURE"})");
    // Applied nowhere: the device library keeps routing by the old choice.
    EXPECT_EQ(GetDeviceSimulator().DefaultSoftphone(), routed);
    EXPECT_EQ(settings_test::ReadFile(root->dataFile("config.dat")), before);
}

} // namespace
} // namespace kolt_sdk
