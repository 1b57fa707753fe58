// The softphone hub handler over the real hub.

#include "sdk/orchestrator/softphone_hub_handler.h"

#include "tests/sdk/orchestrator/orchestrator_test_support.h"
#include "tests/support/hub_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kolt_sdk::orchestrator {
namespace {

using hub_test::FakeAdapter;
using orchestrator_test::KeepingLog;
using orchestrator_test::RecordingHubHandler;
using orchestrator_test::RecordingUIHandler;

constexpr int TRACE = logmanager::LOG_TRACE;

const std::string PREFERRED = "No default SP set, hence setting preferred SP to ";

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
                         logmanager::LOG_DEBUG));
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
    auto ui = std::make_shared<RecordingUIHandler>();
    handler->SetUIInterfaceHandler(ui);
    // An adapter's login report, as the hub receives it.
    finder->UpdateSPLoginStatus("Webex", "Cisco", "44.1", true);
    EXPECT_EQ(ui->ListChanges(), 1);
    auto list = handler->GetSupportedSPList();
    auto webex = std::find_if(list.begin(), list.end(), [](const auto& info) { return info->name == "Webex"; });
    ASSERT_NE(webex, list.end());
    EXPECT_TRUE((*webex)->available);
    EXPECT_EQ((*webex)->version, "44.1");
}

} // namespace
} // namespace kolt_sdk::orchestrator
