// The Equinox headset listener: which requests reach the adapter, what the finder hears of login
// changes, and the log lines the device library's calls leave.

#include <gtest/gtest.h>

#include <functional>

#include "sdk/adapters/equinox/equinox_call_control_listener.h"
#include "tests/support/keeping_log.h"

namespace kolt_sdk::equinoxbridge {
namespace {

using kolt::callcontrol::sdk::DeviceInfo;
using kolt::callcontrol::sdk::LoginStatusValue;

class RecordingHSEvents : public IEquinoxHSEvents {
public:
    void AcceptCall(const std::string_view& id) override { calls.push_back("accept " + std::string(id)); }
    void EndCall(const std::string_view& id) override { calls.push_back("end " + std::string(id)); }
    void HoldCall(const std::string_view& id) override { calls.push_back("hold " + std::string(id)); }
    void ResumeCall(const std::string_view& id) override { calls.push_back("resume " + std::string(id)); }
    void RejectCall(const std::string_view& id) override { calls.push_back("reject " + std::string(id)); }
    void MuteACall(bool mute) override { calls.push_back(mute ? "mute 1" : "mute 0"); }
    void Redial(const std::string_view& id) override { calls.push_back("redial " + std::string(id)); }
    void Offhook(const std::string_view& device) override { calls.push_back("offhook " + std::string(device)); }
    std::vector<std::string> calls;
};

class ReportingFinder : public softphone_hub::IInstalledSPFinder {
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

struct Fixture {
    Fixture() {
        listener.SetSoftphoneBrandName("Avaya Inc");
        listener.SetSoftphoneVersion("4.1");
    }
    std::shared_ptr<kolt_test::KeepingLog> log = std::make_shared<kolt_test::KeepingLog>();
    std::shared_ptr<ReportingFinder> finder = std::make_shared<ReportingFinder>();
    RecordingHSEvents events;
    CEquinoxCallControlListener listener{log, "Avaya Workplace", events, finder};
};

TEST(EquinoxListenerTest, CallRequestsReachTheAdapterOnlyWithAnId) {
    struct Case {
        std::function<void(CEquinoxCallControlListener&, const std::string&)> call;
        std::string reached;            // with id "3"
        std::vector<std::string> lines; // with id "3"; without an id the event line is missing
        std::string eventLine;
    };
    const Case cases[] = {
        {[](auto& l, auto& id) { l.AcceptCall(id); },
         "accept 3",
         {"Start", "AcceptCall Event", "End"},
         "AcceptCall Event"},
        {[](auto& l, auto& id) { l.HoldCall(id); }, "hold 3", {"Start", "HoldCall Event", "End"}, "HoldCall Event"},
        {[](auto& l, auto& id) { l.ResumeCall(id); },
         "resume 3",
         {"Start - ResumeCall", "ResumeCall Event", "End - ResumeCall"},
         "ResumeCall Event"},
        {[](auto& l, auto& id) { l.EndCall(id); },
         "end 3",
         {"Start - EndCall", "EndCall Event", "End - EndCall"},
         "EndCall Event"},
        {[](auto& l, auto& id) { l.RejectCall(id); }, "reject 3", {"Start - Reject", "End - Reject"}, ""},
    };
    for (const Case& c : cases) {
        Fixture with;
        const size_t before = with.log->Lines().size();
        c.call(with.listener, "3");
        EXPECT_EQ(with.events.calls, std::vector<std::string>{c.reached});
        auto texts = with.log->Texts();
        EXPECT_EQ(std::vector<std::string>(texts.begin() + static_cast<long>(before), texts.end()), c.lines);

        Fixture without;
        c.call(without.listener, "");
        EXPECT_TRUE(without.events.calls.empty()) << c.reached;
        if (!c.eventLine.empty()) {
            EXPECT_FALSE(without.log->Has(c.eventLine)) << c.reached;
        }
    }
}

TEST(EquinoxListenerTest, OtherRequestsPassWhateverTheirArgument) {
    Fixture with;
    with.listener.SetMuteStatus(true);
    with.listener.OffHook("");
    with.listener.Redial("");
    with.listener.RequestMuteStatus();
    with.listener.ResponseSystemInformation("Evolve", "1.2");
    EXPECT_EQ(with.events.calls, (std::vector<std::string>{"mute 1", "offhook ", "redial "}));
    EXPECT_TRUE(with.log->Has("System Information : Product Name - Evolve Version - 1.2"));
}

TEST(EquinoxListenerTest, EveryLoginChangeReachesTheFinderOnlyOneAsLoggedIn) {
    Fixture with;
    const std::pair<int, const char*> cases[] = {{0, "LoggedOut"},
                                                 {1, "LoggedIn (Standalone)"},
                                                 {2, "LoggedIn with KOLT SDK"},
                                                 {3, "Connecting to KOLT SDK"},
                                                 {9, "Unsupported login status"}};
    for (const auto& [status, line] : cases) {
        with.listener.LoginStatusChanged(static_cast<LoginStatusValue>(status));
        EXPECT_EQ(with.finder->reports.back(),
                  std::string("Avaya Workplace|Avaya Inc|4.1|") + (status == 1 ? "in" : "out"));
        EXPECT_TRUE(with.log->Has(line)) << status;
    }
    DeviceInfo device;
    device.deviceInstanceId = "hs-1";
    with.listener.HeadsetRemoved(device);
    with.listener.HeadsetConnected(device);
    EXPECT_TRUE(with.log->Has("Headset hs-1removed"));
    EXPECT_TRUE(with.log->Has("Headset hs-1is active"));
}

} // namespace
} // namespace kolt_sdk::equinoxbridge
