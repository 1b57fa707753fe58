// The adapters the installed-softphone finder creates: one per process, made anew after Destroy, and
// their login reports reach the finder with the softphone's name, brand and version.

#include <gtest/gtest.h>

#include <functional>

#include "sdk/adapters/equinox/equinox_impl.h"
#include "tests/support/hub_test_support.h"

namespace kolt_sdk {
namespace {

using softphone_hub::IInstalledSPFinder;
using softphone_hub::ISPAdapterInterface;

// Records the login reports; nothing else is used by the adapters.
class ReportingFinder : public IInstalledSPFinder {
public:
    bool CheckForChangeInInstalledSPList(const std::string&, bool) override { return false; }
    bool getSPInstalledStatus(const std::string&) override { return false; }
    common_utils::SoftphoneInfoList GetSupportedSPList() override { return {}; }
    void UpdateSPLoginStatus(const std::string& name, const std::string& vendor, const std::string& version,
                             bool loggedIn) override {
        reports.push_back(name + "|" + vendor + "|" + version + "|" + (loggedIn ? "in" : "out"));
    }
    void SetDefaultSP(const std::string&) override {}
    void AddSPInfo(std::shared_ptr<sfclassdefs::CSoftphoneInfo>) override {}
    bool IsMicrosoftTeamRunning() override { return false; }
    bool IsSFBRunning() override { return false; }
    void destroy() override {}

    std::vector<std::string> reports;
};

struct Kind {
    std::string label;
    std::function<std::shared_ptr<ISPAdapterInterface>(std::shared_ptr<IInstalledSPFinder>)> create;
    std::function<void()> destroy;
    std::function<void(ISPAdapterInterface&, int)> login;
    std::string id;
    std::string report; // of a login with status 1
};

std::vector<Kind> Kinds() {
    using equinoxbridge::CEquinoxImpl;
    return {
        {"equinox", [](auto finder) { return CEquinoxImpl::CreateInstance(nullptr, "Avaya Workplace", finder); },
         [] { CEquinoxImpl::Destroy(); },
         [](ISPAdapterInterface& a, int s) {
             static_cast<CEquinoxImpl&>(a).Listener().LoginStatusChanged(
                 static_cast<kolt::callcontrol::sdk::LoginStatusValue>(s));
         },
         "Avaya Workplace", "Avaya Workplace|Avaya Inc|4.1|in"},
    };
}

TEST(FinderAdaptersTest, OnePerProcessUntilDestroyAndLoginsReachTheFinder) {
    hub_test::AppsRoot root;
    root.AddBundle("Avaya Workplace", "4.1");
    for (const Kind& kind : Kinds()) {
        auto finder = std::make_shared<ReportingFinder>();
        auto adapter = kind.create(finder);
        ASSERT_TRUE(adapter) << kind.label;
        EXPECT_EQ(kind.create(std::make_shared<ReportingFinder>()), adapter) << kind.label; // arguments ignored
        EXPECT_EQ(adapter->GetID(), kind.id) << kind.label;
        adapter->NotifyDeviceState("hs-1", "Connected"); // no reaction expected

        kind.login(*adapter, 1);
        kind.login(*adapter, 2); // logged in through another service: not logged in on its own
        kind.login(*adapter, 0);
        EXPECT_EQ(finder->reports.size(), 3u) << kind.label;
        EXPECT_EQ(finder->reports.front(), kind.report) << kind.label;
        EXPECT_EQ(finder->reports[1].substr(finder->reports[1].rfind('|')), "|out") << kind.label;

        kind.destroy();
        auto next = kind.create(finder);
        EXPECT_NE(next, adapter) << kind.label;
        kind.destroy();
        kind.destroy(); // a second time changes nothing
    }
}

} // namespace
} // namespace kolt_sdk
