// The installed-softphone finder: catalogue, login reports and the scan thread over a temporary root.

#include "sdk/softphonehub/installed_sp_finder.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/sdk/softphonehub/finder_fixture.h"
#include "tests/support/wait_limit.h"

namespace kolt_sdk::softphone_hub {
namespace {

TEST(SoftphoneListsTest, TelepoListHoldsItsBrandsAndTelephonyTheSix) {
    ASSERT_EQ(g_lstDstnyRebrandedSoftphones.size(), 51u);
    EXPECT_EQ(g_lstDstnyRebrandedSoftphones.front(), "Marley Comms");
    EXPECT_EQ(g_lstDstnyRebrandedSoftphones[8], "Telepo");
    EXPECT_EQ(g_lstDstnyRebrandedSoftphones[11], "Dstny");
    EXPECT_EQ(g_lstDstnyRebrandedSoftphones[32], "Tele2 V\xC3\xA4xel");
    EXPECT_EQ(g_lstDstnyRebrandedSoftphones.back(), "Telepo UK");
    EXPECT_EQ(g_lstTelephonySoftphones.size(), 6u);
}

TEST(SoftphoneListsTest, OnlySinglePathComponentsAreBundleNames) {
    for (const char* name : {"Zoom", "Tele2 V\xC3\xA4xel", "a..b", ".hidden"}) EXPECT_TRUE(IsBundleName(name)) << name;
    for (const std::string& name :
         std::vector<std::string>{"", ".", "..", "../Zoom", "a/b", "/abs", std::string("Zo\0om", 5)})
        EXPECT_FALSE(IsBundleName(name)) << name;
}

TEST_F(FinderTest, CatalogueTakesPriorityOrderVendorsAndVersionsOfMatchingApplications) {
    root.AddBundle("zoom.us", "5.17.1");
    root.AddBundle("Telia", "3.2");
    root.AddBundle("Skype for Business Preview", "16.0");
    root.AddBundle("NoVersion");
    Start({{2, {{"Zoom", "Zoom Video"}}},
           {1, {{"Skype for Business", "Microsoft"}}},
           {3, {{"Telia VIP", "Telia"}}},
           {4, {{"Fuze", "Fuze Inc"}}}});
    auto list = finder->GetSupportedSPList();
    ASSERT_EQ(list.size(), 4u);
    std::vector<std::string> names;
    for (const auto& info : list) names.push_back(info->name);
    EXPECT_EQ(names, (std::vector<std::string>{"Skype for Business", "Zoom", "Telia VIP", "Fuze"}));

    struct Expected {
        std::string name, vendor, version;
        int priority;
        bool telephony;
    };
    for (const Expected& e : std::vector<Expected>{{"Skype for Business", "Microsoft", "16.0", 1, true},
                                                   {"Zoom", "Zoom Video", "5.17.1", 2, false},
                                                   {"Telia VIP", "Telia", "3.2", 3, false}, // "Telia VIP" holds both
                                                   {"Fuze", "Fuze Inc", "", 4, true}}) {
        auto info = Find(list, e.name);
        ASSERT_TRUE(info) << e.name;
        EXPECT_EQ(info->vendor, e.vendor) << e.name;
        EXPECT_EQ(info->version, e.version) << e.name;
        EXPECT_EQ(info->priority, e.priority) << e.name;
        EXPECT_EQ(info->telephony, e.telephony) << e.name;
    }
    // Records leave as copies: changing one changes nothing in the finder.
    list.front()->available = true;
    EXPECT_FALSE(Record("Skype for Business")->available);
}

TEST_F(FinderTest, LoginReportsAddRecordsAndUpdateTheFirstMatchIgnoringCase) {
    root.AddBundle("Webex", "44.1");
    Start({{1, {{"Webex", "Cisco"}}}, {2, {{"Jitsi", "8x8"}}}});
    ASSERT_TRUE(AwaitFirstScan());
    ASSERT_TRUE(Record("Webex")->installed);

    // Unknown softphone: appended, priority = entries before it, available as reported.
    finder->UpdateSPLoginStatus("Signal", "Signal Inc", "7.0", true);
    auto signal = Record("Signal");
    ASSERT_TRUE(signal);
    EXPECT_EQ(signal->priority, 2);
    EXPECT_TRUE(signal->available);
    EXPECT_TRUE(signal->loggedIn);
    EXPECT_EQ(signal->vendor, "Signal Inc");
    EXPECT_FALSE(signal->installed);

    // Another spelling: a record of that spelling, and the older entry is the one updated.
    finder->UpdateSPLoginStatus("jitsi", "", "2.1", true);
    ASSERT_TRUE(Record("jitsi"));
    EXPECT_EQ(Record("jitsi")->priority, 3);
    EXPECT_TRUE(Record("Jitsi")->loggedIn);
    EXPECT_TRUE(Record("Jitsi")->available);
    EXPECT_EQ(Record("Jitsi")->version, "2.1");

    // Logout of an installed softphone leaves it available.
    finder->UpdateSPLoginStatus("Webex", "", "", true);
    finder->UpdateSPLoginStatus("Webex", "", "", false);
    EXPECT_FALSE(Record("Webex")->loggedIn);
    EXPECT_TRUE(Record("Webex")->available);
    EXPECT_EQ(Record("Webex")->version, "44.1");

    // Each report told the listener on this thread and the registry.
    EXPECT_GE(listener.ListChanged(), 4);
    EXPECT_EQ(registry->PreferredUpdates(), (std::vector<std::string>{"Signal", "jitsi", "Webex", "Webex"}));

    // The same name again adds nothing.
    auto duplicate = std::make_shared<CSoftphoneInfo>();
    duplicate->name = "Signal";
    duplicate->vendor = "Other";
    finder->AddSPInfo(duplicate);
    EXPECT_EQ(finder->GetSupportedSPList().size(), 4u);
    EXPECT_EQ(Record("Signal")->vendor, "Signal Inc");
}

TEST_F(FinderTest, AfterDestroyReportsSkipTheRegistryAndTheListenerButTheCatalogueStays) {
    Start({{1, {{"Webex", "Cisco"}}}});
    ASSERT_TRUE(AwaitFirstScan());
    finder->destroy();
    int before = listener.ListChanged();
    finder->UpdateSPLoginStatus("Webex", "Cisco", "1.0", true);
    EXPECT_TRUE(Record("Webex")->loggedIn);
    EXPECT_TRUE(registry->PreferredUpdates().empty());
    EXPECT_EQ(listener.ListChanged(), before);
    EXPECT_FALSE(finder->IsSFBRunning());
    EXPECT_FALSE(finder->IsMicrosoftTeamRunning());
    // A later getInstance returns the stopped finder.
    EXPECT_EQ(InstalledSPFinder::getInstance(listener, nullptr, 5, {}, nullptr), finder);
}

TEST_F(FinderTest, LoginNamesThatAreNoSinglePathComponentAreNotLookedUp) {
    // Bundles that a plain join of the names would find.
    std::filesystem::create_directories(root.Path() + "/evil.app");
    root.AddBundle("sub/inner", "9.9");
    Start({{1, {{"Webex", "Cisco"}}}});
    ASSERT_TRUE(AwaitFirstScan());
    for (const char* name : {"../evil", "sub/inner", ".."}) finder->UpdateSPLoginStatus(name, "x", "", false);
    ASSERT_TRUE(AwaitScans(2));
    for (const char* name : {"../evil", "sub/inner", ".."}) {
        auto info = Record(name);
        ASSERT_TRUE(info) << name;
        EXPECT_FALSE(info->installed) << name;
        EXPECT_FALSE(info->available) << name;
        EXPECT_EQ(info->version, "") << name;
    }
}

TEST_F(FinderTest, FirstScanAnnouncesOnceAndQuietScansNothing) {
    Start({{1, {{"Webex", "Cisco"}}}, {2, {{"Jitsi", "8x8"}}}});
    ASSERT_TRUE(WaitUntil([&] { return listener.ListChanged() == 1; }));
    ASSERT_TRUE(AwaitScans(2));
    EXPECT_EQ(listener.ListChanged(), 1);
    EXPECT_TRUE(finder->GetPresentSoftphones().empty());
    EXPECT_TRUE(registry->AdapterIDs().empty());
}

TEST_F(FinderTest, BundlesComingAndGoingAreAnnouncedWithinTwoScans) {
    Start({{1, {{"Webex", "Cisco"}}}, {2, {{"Jitsi", "8x8"}}}});
    ASSERT_TRUE(WaitUntil([&] { return listener.ListChanged() == 1; }));

    root.AddBundle("Webex", "44.1");
    int start = finder->GetCompletedScans();
    ASSERT_TRUE(WaitUntil([&] { return listener.ListChanged() == 2; }));
    EXPECT_LE(finder->GetCompletedScans() - start, 2);
    EXPECT_TRUE(Record("Webex")->available);
    EXPECT_TRUE(Record("Webex")->installed);
    EXPECT_EQ(Record("Webex")->version, "44.1");
    EXPECT_EQ(finder->GetPresentSoftphones(), std::list<std::string>{"Webex"});

    // A new version of an available softphone is stored and announced.
    root.AddBundle("Webex", "45.0");
    ASSERT_TRUE(WaitUntil([&] { return listener.ListChanged() == 3; }));
    EXPECT_EQ(Record("Webex")->version, "45.0");

    root.RemoveBundle("Webex");
    start = finder->GetCompletedScans();
    ASSERT_TRUE(WaitUntil([&] { return listener.ListChanged() == 4; }));
    EXPECT_LE(finder->GetCompletedScans() - start, 2);
    EXPECT_FALSE(Record("Webex")->available);
    EXPECT_TRUE(Record("Webex")->installed); // never cleared
    EXPECT_TRUE(finder->GetPresentSoftphones().empty());
}

TEST_F(FinderTest, DefaultThatIsNotAvailableIsReportedEveryScan) {
    Start({{1, {{"Webex", "Cisco"}}}});
    finder->SetDefaultSP("webex"); // compared ignoring case
    ASSERT_TRUE(WaitUntil([&] { return listener.DefaultNotInstalled() >= 2; }));
    root.AddBundle("Webex");
    ASSERT_TRUE(WaitUntil([&] { return Record("Webex")->available; }));
    ASSERT_TRUE(AwaitScans(1));
    int reported = listener.DefaultNotInstalled();
    ASSERT_TRUE(AwaitScans(2));
    EXPECT_EQ(listener.DefaultNotInstalled(), reported);
}

TEST_F(FinderTest, TelepoListBundlesShareOneDstnyAdapter) {
    root.AddBundle("Telia", "1.0");
    root.AddBundle("Gamma", "2.0");
    Start({{1, {{"Telia", "Telia"}}}, {2, {{"Gamma", "Gamma"}}}, {3, {{"Dstny", "Dstny"}}}});
    ASSERT_TRUE(WaitUntil([&] { return !registry->AdapterIDs().empty(); }));
    ASSERT_TRUE(AwaitScans(2));
    EXPECT_EQ(registry->AdapterIDs(), std::vector<std::string>{"Dstny"});
    EXPECT_TRUE(Record("Telia")->available);
    EXPECT_TRUE(Record("Gamma")->available);
    EXPECT_FALSE(Record("Dstny")->available);

    root.RemoveBundle("Telia");
    ASSERT_TRUE(AwaitScans(2));
    EXPECT_EQ(registry->AdapterIDs(), std::vector<std::string>{"Dstny"}); // Gamma is still there
    root.RemoveBundle("Gamma");
    EXPECT_TRUE(WaitUntil([&] { return registry->AdapterIDs().empty(); }));
}

TEST_F(FinderTest, EquinoxAndUcOneFollowTheirBundles) {
    root.AddBundle("Avaya Equinox", "3.0"); // the older name serves the entry, but not the adapter
    root.AddBundle("Communicator", "22.1");
    Start({{1, {{"Avaya Workplace", "Avaya"}}},
           {2, {{"BroadSoft UC-One", "BroadSoft"}}},
           {3, {{"Communicator", "BroadSoft"}}}});
    ASSERT_TRUE(WaitUntil([&] { return finder->GetCompletedScans() >= 1; }));
    EXPECT_EQ(registry->AdapterIDs(), std::vector<std::string>{"Communicator"});
    EXPECT_TRUE(Record("Avaya Workplace")->available);
    EXPECT_TRUE(Record("BroadSoft UC-One")->available); // through the adapter step
    EXPECT_FALSE(Record("BroadSoft UC-One")->installed);

    root.AddBundle("Avaya Workplace", "4.0");
    ASSERT_TRUE(WaitUntil([&] { return registry->AdapterIDs().size() == 2; }));
    root.RemoveBundle("Communicator");
    ASSERT_TRUE(WaitUntil([&] { return registry->AdapterIDs() == std::vector<std::string>{"Avaya Workplace"}; }));
    EXPECT_TRUE(WaitUntil([&] { return !Record("BroadSoft UC-One")->available; }));
}

TEST_F(FinderTest, DestroyDuringTheSleepEndsTheThreadWithoutWaitingItOut) {
    // A pause far longer than the wait limit: a destroy that waited it out could not pass, whatever the load.
    Start({{1, {{"Webex", "Cisco"}}}}, 600000);
    ASSERT_TRUE(AwaitFirstScan());
    auto begin = std::chrono::steady_clock::now();
    finder->destroy();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, kolt_test::kWaitLimit);
    int scans = finder->GetCompletedScans();
    root.AddBundle("Webex");
    EXPECT_FALSE(WaitUntil([&] { return finder->GetCompletedScans() > scans; }, std::chrono::milliseconds(1500)));
}

TEST_F(FinderTest, AShorterIntervalTakesEffectDuringALongPause) {
    Start({{1, {{"Webex", "Cisco"}}}}, 600000);
    ASSERT_TRUE(AwaitFirstScan());
    root.AddBundle("Webex");
    finder->SetRefreshInterval(1000);
    EXPECT_TRUE(WaitUntil([&] { return Record("Webex")->available; }));
}

TEST_F(FinderTest, EmptyPriorityTableStartsNoThreadButTakesLoginReports) {
    Start({});
    EXPECT_TRUE(finder->GetSupportedSPList().empty());
    finder->UpdateSPLoginStatus("Signal", "", "", true);
    ASSERT_EQ(finder->GetSupportedSPList().size(), 1u);
    EXPECT_EQ(Record("Signal")->priority, 0);
    EXPECT_EQ(finder->GetCompletedScans(), 0);
}

} // namespace
} // namespace kolt_sdk::softphone_hub
