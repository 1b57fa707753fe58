// The softphone hub with its real registry and finder; fake adapters stand for the softphones.

#include "sdk/softphonehub/softphone_hub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/hub_test_support.h"

namespace kolt_sdk::softphone_hub {
namespace {

using hub_test::AppsRoot;
using hub_test::FakeAdapter;
using hub_test::KeepingLog;
using hub_test::LibraryExecutor;
using hub_test::WaitUntil;

class RecordingHubListener : public ISoftphoneHubListener {
public:
    void NotifyDefaultSPNotInstalled() override { Add("default-not-installed"); }
    void NotifyMSTeamsStateToUI() override { Add("teams"); }
    void NotifySPListChanged() override { Add("list-changed"); }
    void TCPPortModified(int port) override {
        Add("port");
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ports.push_back(port);
    }
    std::vector<int> Ports() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ports;
    }

    int Count(const std::string& event) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(std::count(m_events.begin(), m_events.end(), event));
    }

private:
    void Add(std::string event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::vector<int> m_ports;
};

class HubTest : public ::testing::Test {
protected:
    void SetUp() override {
        hub =
            std::make_shared<CSoftphoneHub>(listener, 1000, SoftphonePriorityTable{{1, {{"Webex", "Cisco"}}}}, 0, log);
        registry = CSPAdapterFactory::GetInstance(nullptr, 0, *hub); // the hub's, arguments ignored
    }
    void TearDown() override { hub->ResetSoftphoneHub(); }
    std::shared_ptr<FakeAdapter> Add(const std::string& id, bool preferred = false) {
        auto adapter = std::make_shared<FakeAdapter>(id, preferred);
        registry->AddSPAdapterToFactory(adapter);
        return adapter;
    }

    AppsRoot root;
    LibraryExecutor executor;
    std::shared_ptr<KeepingLog> log = std::make_shared<KeepingLog>();
    RecordingHubListener listener;
    std::shared_ptr<CSoftphoneHub> hub;
    std::shared_ptr<CSPAdapterFactory> registry;
};

TEST_F(HubTest, DefaultMarksOnlyItsExactAdapterAndEmptiesThePreferredName) {
    auto x = Add("X");
    auto lower = Add("x", true);
    auto y = Add("Y", true);
    registry->SetPreferredSPName("Y");
    hub->SetDefaultSoftphone("X");
    EXPECT_TRUE(x->Preferred());
    EXPECT_FALSE(lower->Preferred());
    EXPECT_FALSE(y->Preferred());
    EXPECT_EQ(registry->GetPreferredSPName(), "");
    EXPECT_EQ(hub->GetDefaultSoftphone(), "X");

    hub->SetDefaultSoftphone("");
    EXPECT_FALSE(x->Preferred());
    EXPECT_EQ(hub->GetDefaultSoftphone(), "");
}

TEST_F(HubTest, PreferredWithoutAdapterFlagsNothingUntilItsLoginReport) {
    hub->SetDefaultSoftphone("None");
    auto other = Add("Other", true);
    hub->SetPreferredSoftphone("P");
    EXPECT_FALSE(other->Preferred());
    EXPECT_EQ(registry->GetPreferredSPName(), "P");

    auto late = Add("P"); // registers after the choice
    EXPECT_FALSE(late->Preferred());
    hub->UpdateSPLoginStatus("P", "Vendor", "1.0", true);
    EXPECT_TRUE(late->Preferred());
    EXPECT_FALSE(other->Preferred());
    EXPECT_EQ(hub->GetDefaultSoftphone(), "None");
    // The report reached the catalogue and the listener, on this thread.
    bool found = false;
    for (const auto& info : hub->GetSupportedSPList()) found = found || (info->name == "P" && info->loggedIn);
    EXPECT_TRUE(found);
    EXPECT_GE(listener.Count("list-changed"), 1);
}

TEST_F(HubTest, ADefaultSoftphoneThatConnectsLaterIsMarkedAtItsLogin) {
    hub->SetDefaultSoftphone("B"); // at start-up, before any softphone is there
    auto other = Add("A");
    auto late = Add("B");
    auto lower = Add("b");
    EXPECT_FALSE(late->Preferred());
    hub->UpdateSPLoginStatus("A", "", "", true); // another softphone's login marks nothing
    EXPECT_FALSE(late->Preferred());
    EXPECT_FALSE(other->Preferred());
    hub->UpdateSPLoginStatus("B", "Vendor", "2.0", false); // a logout neither
    EXPECT_FALSE(late->Preferred());
    hub->UpdateSPLoginStatus("B", "Vendor", "2.0", true);
    EXPECT_TRUE(late->Preferred());
    EXPECT_FALSE(lower->Preferred()); // exact names only, as when the default is set
    EXPECT_FALSE(other->Preferred());

    // A new default: the old one's next login no longer marks it.
    hub->SetDefaultSoftphone("C");
    EXPECT_FALSE(late->Preferred());
    hub->UpdateSPLoginStatus("B", "Vendor", "2.0", true);
    EXPECT_FALSE(late->Preferred());
}

TEST_F(HubTest, DeviceStatesReachEveryAdapter) {
    hub->NotifyDeviceState("hs-1", "Connected"); // no adapter: only logged
    EXPECT_TRUE(log->Has("Device state: hs-1 Connected"));
    auto a = Add("A");
    auto b = Add("B");
    hub->NotifyDeviceState("hs-2", "Removed");
    EXPECT_EQ(a->States(), std::vector<std::string>{"hs-2 Removed"});
    EXPECT_EQ(b->States(), std::vector<std::string>{"hs-2 Removed"});
}

TEST_F(HubTest, FinderNewsReachTheListenerThroughTheExecutor) {
    ASSERT_TRUE(executor.Running());
    EXPECT_TRUE(WaitUntil([&] { return listener.Count("list-changed") == 1; }));
    hub->SetDefaultSoftphone("Webex"); // not installed: every scan says so
    EXPECT_TRUE(WaitUntil([&] { return listener.Count("default-not-installed") >= 1; }));
    root.AddBundle("Webex", "1.0");
    EXPECT_TRUE(WaitUntil([&] { return listener.Count("list-changed") == 2; }));
}

TEST_F(HubTest, AfterTheResetReportsAreDropped) {
    auto a = Add("Late");
    hub->ResetSoftphoneHub();
    EXPECT_TRUE(log->Has("Softphone hub shutting down"));
    EXPECT_TRUE(registry->GetSPAdaptersList().empty());
    int before = listener.Count("list-changed");
    hub->UpdateSPLoginStatus("Late", "", "", true);
    EXPECT_EQ(listener.Count("list-changed"), before);
    EXPECT_TRUE(hub->GetSupportedSPList().empty());
    // The finder itself kept its catalogue, without the late report.
    auto finder = InstalledSPFinder::getInstance(*hub, nullptr, 0, {}, nullptr);
    EXPECT_EQ(finder->GetSupportedSPList().size(), 1u);
    hub->SetDefaultSoftphone("Late"); // nothing left to tell; the name is kept
    EXPECT_EQ(hub->GetDefaultSoftphone(), "Late");
    EXPECT_FALSE(a->Preferred());
}

TEST(HubPortTest, TakenVsfPortIsReportedDuringConstruction) {
    AppsRoot root;
    LibraryExecutor executor;
    RecordingHubListener listener;
    // The hub's own listener binds first; a second registry would be the same, so take the port with a
    // plain socket.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const int taken = ntohs(address.sin_port);
    CSoftphoneHub hub(listener, 1000, {}, taken, nullptr);
    ASSERT_EQ(listener.Ports().size(), 1u);
    EXPECT_NE(listener.Ports().front(), taken);
    EXPECT_NE(listener.Ports().front(), 0);
    ::close(fd);
    hub.ResetSoftphoneHub();
}

} // namespace
} // namespace kolt_sdk::softphone_hub
