// The softphone hub handler over the real hub, and the UI handler as far as it exists without the UI bridge.

#include "sdk/orchestrator/softphone_hub_handler.h"
#include "sdk/orchestrator/ui_interface_handler.h"

#include "tests/sdk/orchestrator/orchestrator_test_support.h"
#include "tests/support/hub_test_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace kolt_sdk::orchestrator {
namespace {

using hub_test::FakeAdapter;
using orchestrator_test::KeepingLog;
using orchestrator_test::RecordingHubHandler;
using orchestrator_test::RecordingUIHandler;

constexpr int TRACE = logmanager::LOG_TRACE;
constexpr int DEBUG = logmanager::LOG_DEBUG;
constexpr int WARNING = logmanager::LOG_WARNING;

const std::string PREFERRED = "No default SP set, hence setting preferred SP to ";

// A settings store with fixed answers.
class FixedDataManager : public ISDKDataManager {
public:
    void DestroyInstance() override {}
    bool Write(const std::string&, const std::string&) override { return false; }
    int32_t GetXMLMsgListenerPort() const override { return 8001; }
    std::string GetLoggingLevel() const override { return "Info"; }
    SoftphonePriorityMap GetSoftphoneNameAndPriorityFromFile() override { return {}; }
    std::string GetDefaultSoftphoneName() const override { return defaultSoftphone; }
    int32_t GetSPListRefreshTimeInterval() const override { return 300000; }
    std::shared_ptr<CSDKPDSData> GetSDKPDSDataInstance() override { return record; }

    std::string defaultSoftphone = "None";
    std::shared_ptr<CSDKPDSData> record = std::make_shared<CSDKPDSData>();
};

HeadsetInfo Headset(const std::string& instance, const std::string& name) {
    return HeadsetInfo{name, "VID_1395&PID_001", instance, true};
}

// The handler over a real hub in a temporary root; fake adapters stand for the softphones.
class SoftphoneHubHandlerTest : public ::testing::Test {
protected:
    void TearDown() override { handler->ResetSoftphoneHubHandler(); }
    void Make(const SoftphonePriorityMap& priorities = {}, int32_t port = 0) {
        handler = std::make_shared<CSoftphoneHubHandler>(log, 1000, priorities, port);
        // The hub's registry and finder: later calls return them and ignore their arguments.
        registry = softphone_hub::CSPAdapterFactory::GetInstance(nullptr, 0, unusedListener);
        finder = softphone_hub::InstalledSPFinder::getInstance(unusedFinderListener, nullptr, 0, {}, nullptr);
    }
    std::shared_ptr<FakeAdapter> Add(const std::string& id) {
        auto adapter = std::make_shared<FakeAdapter>(id);
        registry->AddSPAdapterToFactory(adapter);
        return adapter;
    }

    hub_test::AppsRoot root;
    hub_test::RecordingAdapterListener unusedListener;
    hub_test::RecordingFinderListener unusedFinderListener;
    std::shared_ptr<KeepingLog> log = std::make_shared<KeepingLog>();
    std::shared_ptr<CSoftphoneHubHandler> handler;
    std::shared_ptr<softphone_hub::CSPAdapterFactory> registry;
    std::shared_ptr<softphone_hub::InstalledSPFinder> finder;
};

TEST_F(SoftphoneHubHandlerTest, LastUsedSoftphoneIsPreferredOnlyWithoutDefault) {
    Make({{1, {{"Zoom", "Zoom Video"}}}});
    EXPECT_EQ(log->Lines().front().component, "CSoftphoneHubHandler");
    EXPECT_EQ(handler->GetDefaultSoftphoneName(), "None");
    EXPECT_EQ(handler->GetLastUsedSoftphoneName(), "");

    // Right after construction the default is "None": the last used one becomes preferred.
    auto teams = Add("Teams");
    handler->NotifyLastUsedSoftphoneChanged("Teams");
    EXPECT_TRUE(teams->Preferred());

    // (default set before, last used reported, whether the rule applies)
    struct Case {
        std::string defaultSoftphone;
        std::string lastUsed;
        bool preferred;
    };
    const Case cases[] = {
        {"None", "Webex", true},  {"Zoom", "Lync", false}, {"", "Skype", true}, // an empty default counts as none
        {"none", "Jitsi", false}, // another spelling is a softphone's name
        {"None", "Zoom", true},
    };
    for (const Case& c : cases) {
        auto adapter = Add(c.lastUsed);
        handler->SetDefaultSoftphone(c.defaultSoftphone);
        handler->NotifyLastUsedSoftphoneChanged(c.lastUsed);
        EXPECT_EQ(handler->GetLastUsedSoftphoneName(), c.lastUsed);
        EXPECT_EQ(log->Has(PREFERRED + c.lastUsed, TRACE), c.preferred) << c.defaultSoftphone << "/" << c.lastUsed;
        // With a default set, the default's adapter alone keeps the flag.
        EXPECT_EQ(adapter->Preferred(), c.preferred || c.defaultSoftphone == c.lastUsed)
            << c.defaultSoftphone << "/" << c.lastUsed;
        registry->RemoveSPAdapterFromFactory(adapter);
    }
    handler->SetDefaultSoftphone("");
    EXPECT_EQ(handler->GetDefaultSoftphoneName(), "None");
    EXPECT_EQ(handler->GetDefaultSoftphone(), ""); // the hub keeps the name as it came
}

TEST_F(SoftphoneHubHandlerTest, LastUsedWithADefaultSetChangesNoFlag) {
    Make();
    auto zoom = Add("Zoom");
    auto webex = Add("Webex");
    handler->SetDefaultSoftphone("Zoom");
    handler->NotifyLastUsedSoftphoneChanged("Webex");
    EXPECT_TRUE(zoom->Preferred());
    EXPECT_FALSE(webex->Preferred());
    EXPECT_EQ(registry->GetPreferredSPName(), "");
    EXPECT_EQ(handler->GetDefaultSoftphone(), "Zoom");
}

TEST_F(SoftphoneHubHandlerTest, DeviceStatesAndTheSoftphoneListGoThroughTheHub) {
    Make({{1, {{"Webex", "Cisco"}}}, {2, {{"Jitsi", "8x8"}}}});
    auto adapter = Add("Webex");
    handler->NotifyDeviceState("hs-1", "Connected");
    EXPECT_EQ(adapter->States(), std::vector<std::string>{"hs-1 Connected"});
    auto list = handler->GetSupportedSPList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.front()->name, "Webex");
    EXPECT_EQ(list.front()->vendor, "Cisco");
}

TEST_F(SoftphoneHubHandlerTest, EmptyUIHandlerRefusedAndResetLetsGo) {
    Make({}, 0);
    auto ui = std::make_shared<RecordingUIHandler>();
    EXPECT_TRUE(log->Has("CSoftphoneHubHandler Constructor: refresh interval 1000 ms, listener port 0, "
                         "0 softphones by priority",
                         DEBUG));
    handler->NotifySPListChanged(); // no UI handler yet: only logged
    EXPECT_TRUE(log->Has("NotifySPListChanged", TRACE));
    handler->SetUIInterfaceHandler(ui);
    handler->SetUIInterfaceHandler(nullptr);
    EXPECT_TRUE(log->Has("Invalid UI interface", TRACE));
    EXPECT_EQ(ui.use_count(), 2); // the earlier one is kept

    handler->NotifySPListChanged();
    handler->NotifyMSTeamsStateToUI();
    handler->NotifyDefaultSPNotInstalled();
    EXPECT_EQ(ui->ListChanges(), 1);
    EXPECT_EQ(ui->TeamsStates(), 1);
    EXPECT_TRUE(log->Has("NotifyPreferredVendorSPNotInstalled", TRACE));

    handler->ResetSoftphoneHubHandler();
    EXPECT_TRUE(log->Has("Softphone hub shutting down"));
    EXPECT_EQ(ui.use_count(), 1);
    size_t lines = log->Size();
    handler->NotifyLastUsedSoftphoneChanged("Teams");
    handler->ResetSoftphoneHubHandler();
    EXPECT_EQ(log->Size(), lines);
    EXPECT_EQ(handler->GetLastUsedSoftphoneName(), "Teams");
    EXPECT_TRUE(handler->GetSupportedSPList().empty());
}

TEST_F(SoftphoneHubHandlerTest, LoginReachesTheUIHandlerAsAvailableSoftphones) {
    Make({{1, {{"Webex", "Cisco"}}}, {2, {{"Jitsi", "8x8"}}}});
    auto ui = std::make_shared<CUIInterfaceHandler>(log, nullptr, nullptr);
    ui->SetSoftphoneHubHandler(handler);
    handler->SetUIInterfaceHandler(ui);
    // An adapter's login report, as the hub receives it.
    finder->UpdateSPLoginStatus("Webex", "Cisco", "44.1", true);
    EXPECT_TRUE(log->Has(R"(Softphones for the UI: [{"SPName":"Webex","SPVendor":"Cisco","SPVersion":"44.1"}])"));
    ui->ResetUIInterfaceHandler();
}

TEST(UIInterfaceHandlerTest, ConstructionReadsTheDefaultSoftphone) {
    auto log = std::make_shared<KeepingLog>();
    auto store = std::make_shared<FixedDataManager>();
    store->defaultSoftphone = "Zoom";
    CUIInterfaceHandler handler(log, store, nullptr);
    EXPECT_TRUE(log->Has("UI Interface Handler Constructor", WARNING));
    EXPECT_TRUE(log->Has("Default SP : Zoom", WARNING));
    EXPECT_EQ(handler.GetDefaultSoftphoneName(), "Zoom");
    EXPECT_EQ(store->record.use_count(), 2);

    // Without the UI bridge the listener cannot start; that is said, not hidden.
    handler.StartUIListener();
    EXPECT_TRUE(log->Has("UI Listener start Error: no UI bridge in this build", WARNING));
}

// Until the UI bridge joins, the handler's work is to keep the list the device library reports and
// to show it as the records the UI would get.
TEST(UIInterfaceHandlerTest, HeadsetListIsKeptAndLoggedAsUIRecords) {
    auto log = std::make_shared<KeepingLog>();
    CUIInterfaceHandler handler(log, std::make_shared<FixedDataManager>(), nullptr);
    HeadsetInfo single = Headset("hs-2", "Engage \"50\"");
    single.dualSoftphoneSupport = false;
    const std::vector<HeadsetInfo> reported = {Headset("hs-1", "Evolve 75"), single};
    handler.NotifyConnectedHSList(reported, true);

    const auto kept = handler.GetConnectedHeadsets();
    ASSERT_EQ(kept.size(), 2u);
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].name, reported[i].name) << i;
        EXPECT_EQ(kept[i].devicePath, reported[i].devicePath) << i;
        EXPECT_EQ(kept[i].deviceInstance, reported[i].deviceInstance) << i;
        EXPECT_EQ(kept[i].dualSoftphoneSupport, reported[i].dualSoftphoneSupport) << i;
    }
    // One UI record per headset, in the reported order; the flag becomes "YES" or "NO", and names are
    // escaped as JSON.
    EXPECT_TRUE(log->Has("Connected headsets for the UI (connected): "
                         R"([{"DeviceInstance":"hs-1","DualSoftphoneSupport":"YES","HSName":"Evolve 75"},)"
                         R"({"DeviceInstance":"hs-2","DualSoftphoneSupport":"NO","HSName":"Engage \"50\""}])",
                         DEBUG))
        << log->Texts().back();

    // The next report replaces the list; the events that only pass through leave it alone.
    handler.NotifyConnectedHSList({single}, true);
    handler.SendCallDetails("Teams", "Evolve 75", "hs-1", "Incoming", "t0", "t1");
    handler.SendSPPresenceState("hs-1", "Busy");
    handler.SendSPNewMessage("hs-1");
    ASSERT_EQ(handler.GetConnectedHeadsets().size(), 1u);
    EXPECT_EQ(handler.GetConnectedHeadsets()[0].deviceInstance, "hs-2");

    handler.NotifyConnectedHSList({}, false);
    EXPECT_TRUE(handler.GetConnectedHeadsets().empty());
    EXPECT_TRUE(log->Has("Connected headsets for the UI (disconnected): []", DEBUG));
}

TEST(UIInterfaceHandlerTest, EmptyPartnersAreLoggedAndResetLetsGoOfAll) {
    auto log = std::make_shared<KeepingLog>();
    auto store = std::make_shared<FixedDataManager>();
    auto hub = std::make_shared<RecordingHubHandler>();
    CUIInterfaceHandler handler(log, store, nullptr);
    handler.SetPlatformInterfaceHandler(nullptr);
    EXPECT_TRUE(log->Has("Invalid platform interface handler", WARNING));
    handler.SetSoftphoneHubHandler(nullptr);
    EXPECT_TRUE(log->Has("Invalid SoftphoneHub handler", WARNING));
    handler.SetSoftphoneHubHandler(hub);
    EXPECT_EQ(hub.use_count(), 2);

    handler.ResetUIInterfaceHandler();
    EXPECT_EQ(hub.use_count(), 1);
    EXPECT_EQ(store.use_count(), 1);
    EXPECT_EQ(store->record.use_count(), 1);
    EXPECT_EQ(log.use_count(), 1);
    size_t lines = log->Size();
    handler.NotifyConnectedHSList({Headset("hs-1", "A")}, true);
    handler.StartUIListener();
    EXPECT_EQ(log->Size(), lines);
}

// A UI bridge that records what the handler asks of it.
class RecordingBridge : public uibridge::IUiBridgeFactory, public uibridge::INativeUI {
public:
    void RegisterUIInterface(std::shared_ptr<uibridge::IUIInterface> ui) override {
        ++registrations;
        registeredInterface = ui != nullptr;
    }
    void UnRegisterUIInterface() override {}
    std::shared_ptr<uibridge::INativeUI> GetUINativeUIInstance() override { return native.lock(); }
    std::shared_ptr<uibridge::IUIInterface> GetUIInterfaceInstance() override { return nullptr; }
    std::shared_ptr<uibridge::IUIConnectionHandler> GetUIConnectionHandlerInstance() override { return nullptr; }
    std::shared_ptr<uibridge::IWebSocketServer> GetWebSocketInstance() override { return nullptr; }
    std::shared_ptr<uibridge::IWssClientHandler> CreateUIClientHandlerInstance(std::weak_ptr<void>,
                                                                               const std::string&) override {
        return nullptr;
    }

    bool StartUIListener(std::string& error) override {
        ++starts;
        if (!listens) error = "Address already in use";
        return listens;
    }
    void StopUIListener() override { ++stops; }
    void HSIconStateChanged(UiRecords::HSIconState) override {}
    void CCSettingsChanged(const std::string&) override {}
    void KBLSettingsChanged(const std::string&) override {}
    void SoftphoneConnChanged(std::vector<UiRecords::UISoftphonepDetails>) override {}
    void HeadsetConnChanged(bool, const HeadsetInfo) override {}
    void CallControlTerminated() override {}
    void DefaultSoftphoneChanged(const std::string) override {}
    void SendConnectedHSListToUI(const std::vector<HeadsetInfo>) override {}
    void SendAvailableSPListToUI(std::vector<UiRecords::UISoftphonepDetails>) override {}
    void SendApplicationStateToUI(int) override {}
    void SendSPPresenceStateToUI(const std::string, const std::string) override {}
    void SendSFNewMessageDetailsToUI(const std::string) override {}
    void SendCallDetailsToUI(const std::string, const std::string, const std::string, const std::string,
                             const std::string, const std::string) override {}

    std::weak_ptr<RecordingBridge> native;
    bool listens = true;
    int registrations = 0;
    bool registeredInterface = true;
    int starts = 0;
    int stops = 0;
};

TEST(UIInterfaceHandlerTest, StartsTheBridgesListenerAndResetStopsIt) {
    for (bool listens : {true, false}) {
        auto log = std::make_shared<KeepingLog>();
        auto bridge = std::make_shared<RecordingBridge>();
        bridge->native = bridge;
        bridge->listens = listens;
        std::shared_ptr<logmanager::ILogManager> given;
        CUIInterfaceHandler handler(log, std::make_shared<FixedDataManager>(), nullptr,
                                    [&](std::shared_ptr<logmanager::ILogManager> logManager) {
                                        given = logManager;
                                        return bridge;
                                    });
        handler.StartUIListener();
        EXPECT_EQ(given, log);
        EXPECT_EQ(bridge->registrations, 1);
        // Requests of the UI are not answered by this handler yet.
        EXPECT_FALSE(bridge->registeredInterface);
        EXPECT_EQ(bridge->starts, 1);
        EXPECT_EQ(log->Has("UI Listener start Error: Address already in use", WARNING), !listens);

        handler.ResetUIInterfaceHandler();
        EXPECT_EQ(bridge->stops, 1);
        handler.StartUIListener();
        EXPECT_EQ(bridge->starts, 1);
    }
}

// The device library writes the list on its threads while the executor reads it.
TEST(UIInterfaceHandlerTest, HeadsetListWrittenAndReadConcurrently) {
    CUIInterfaceHandler handler(nullptr, nullptr, nullptr);
    const std::vector<HeadsetInfo> one = {Headset("hs-1", "A")};
    const std::vector<HeadsetInfo> three = {Headset("hs-1", "A"), Headset("hs-2", "B"), Headset("hs-3", "C")};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) handler.NotifyConnectedHSList(i % 2 ? one : three, true);
    });
    for (int i = 0; i < 2000; ++i) {
        size_t size = handler.GetConnectedHeadsets().size();
        ASSERT_TRUE(size == 0 || size == 1 || size == 3) << size;
    }
    writer.join();
    EXPECT_EQ(handler.GetConnectedHeadsets().size(), 1u);
}

} // namespace
} // namespace kolt_sdk::orchestrator
