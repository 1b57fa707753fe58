// The adapter registry with the real IPC, VSF and browser phone bridge factories behind it.

#include "sdk/softphonehub/sp_adapter_factory.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sdk/adapters/browserphone/wbsf_factory.h"
#include "sdk/adapters/ipc/ipc_bridge_factory.h"
#include "tests/support/hub_test_support.h"

namespace kolt_sdk::softphone_hub {
namespace {

using hub_test::Connects;
using hub_test::FakeAdapter;
using hub_test::KeepingLog;
using hub_test::RecordingAdapterListener;
using kolt_test::FreePort;

// A listening socket on 127.0.0.1 (port 0: one the system chooses), closed with the object.
class LoopbackListener {
public:
    explicit LoopbackListener(int port = 0) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(m_fd, 4) != 0) return;
        socklen_t length = sizeof(address);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackListener() { Close(); }
    void Close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

class RegistryTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (registry) registry->ResetSPAdapterFactory();
    }
    std::shared_ptr<KeepingLog> log = std::make_shared<KeepingLog>();
    RecordingAdapterListener listener;
    std::shared_ptr<CSPAdapterFactory> registry;
};

std::vector<std::string> IDs(const SPAdapterList& list) {
    std::vector<std::string> ids;
    for (const auto& adapter : list) ids.push_back(adapter->GetID());
    return ids;
}

TEST_F(RegistryTest, AnAdapterIsItsObjectNotItsIdentifier) {
    registry = CSPAdapterFactory::GetInstance(log, 0, listener);
    auto first = std::make_shared<FakeAdapter>("A");
    auto twin = std::make_shared<FakeAdapter>("A");
    registry->AddSPAdapterToFactory(first);
    registry->AddSPAdapterToFactory(first);
    registry->AddSPAdapterToFactory(twin);
    EXPECT_EQ(IDs(registry->GetSPAdaptersList()), (std::vector<std::string>{"A", "A"}));

    registry->RemoveSPAdapterFromFactory(std::make_shared<FakeAdapter>("A")); // not listed
    EXPECT_EQ(registry->GetSPAdaptersList().size(), 2u);
    registry->RemoveSPAdapterFromFactory(first);
    ASSERT_EQ(registry->GetSPAdaptersList().size(), 1u);
    EXPECT_EQ(registry->GetSPAdaptersList().front(), twin);
    EXPECT_EQ(first.use_count(), 1); // the list let go of it
}

TEST_F(RegistryTest, LoginOfThePreferredSoftphoneMarksOnlyItsAdapters) {
    registry = CSPAdapterFactory::GetInstance(log, 0, listener);
    auto a1 = std::make_shared<FakeAdapter>("A");
    auto a2 = std::make_shared<FakeAdapter>("A");
    auto lower = std::make_shared<FakeAdapter>("a");
    auto b = std::make_shared<FakeAdapter>("B", true);
    for (const auto& adapter : {a1, a2, lower, b}) registry->AddSPAdapterToFactory(adapter);

    struct Case {
        std::string preferred, login;
        bool a, lower, b; // flags afterwards
    };
    const Case cases[] = {
        {"", "A", false, false, true},  // no preferred name: nothing
        {"A", "a", false, false, true}, // case matters
        {"A", "B", false, false, true}, // another softphone
        {"A", "A", true, false, true},  // marks A and A, clears nothing
    };
    for (const Case& c : cases) {
        registry->SetPreferredSPName(c.preferred);
        registry->UpdatePreferredSP(c.login);
        EXPECT_EQ(a1->Preferred(), c.a) << c.preferred << "/" << c.login;
        EXPECT_EQ(a2->Preferred(), c.a) << c.preferred << "/" << c.login;
        EXPECT_EQ(lower->Preferred(), c.lower) << c.preferred << "/" << c.login;
        EXPECT_EQ(b->Preferred(), c.b) << c.preferred << "/" << c.login;
    }
    a1->SetIsPreferredSP(false);
    registry->SetPreferredSPName("");
    registry->UpdatePreferredSP("A");
    EXPECT_FALSE(a1->Preferred());
}

TEST_F(RegistryTest, StartsTheThreeFactoriesAndTheResetTakesThemDown) {
    const int port = FreePort();
    registry = CSPAdapterFactory::GetInstance(log, port, listener);
    EXPECT_EQ(CSPAdapterFactory::GetInstance(std::make_shared<KeepingLog>(), port + 1, listener), registry);

    // VSF: listening on the port asked for, nothing reported.
    EXPECT_TRUE(Connects(port));
    EXPECT_TRUE(listener.Ports().empty());
    // Browser: its services were started; no port of its own yet.
    auto browser = browserphonebridge::CWBSFFactoryImpl::GetWBSFFactoryInstance(nullptr, listener, *registry);
    EXPECT_TRUE(browser->AreServicesRunning());
    EXPECT_EQ(registry->GetBrowserPhoneBridgeFactory(), browser);
    EXPECT_TRUE(log->Has("Start WBCCService"));
    EXPECT_TRUE(ipcbridgefactory::CIpcBridgeFactory::getInstance());

    registry->AddSPAdapterToFactory(std::make_shared<FakeAdapter>("A"));
    registry->ResetSPAdapterFactory();
    EXPECT_TRUE(registry->GetSPAdaptersList().empty());
    EXPECT_FALSE(Connects(port));
    EXPECT_FALSE(ipcbridgefactory::CIpcBridgeFactory::getInstance());
    EXPECT_EQ(registry->GetBrowserPhoneBridgeFactory(), browser); // kept until the registry ends
    // The process-wide registry is gone: the next one is new. The browser listener's ports are fixed, so
    // the old registry and its listener end first.
    std::weak_ptr<CSPAdapterFactory> old = registry;
    browser.reset();
    registry.reset();
    EXPECT_TRUE(old.expired());
    auto next = CSPAdapterFactory::GetInstance(log, 0, listener);
    ASSERT_NE(next, nullptr);
    next->ResetSPAdapterFactory();
}

TEST_F(RegistryTest, PortZeroTakesASystemPortWithoutReport) {
    registry = CSPAdapterFactory::GetInstance(log, 0, listener);
    EXPECT_TRUE(listener.Ports().empty());
    EXPECT_FALSE(log->Has("TCP PORT MODIFIED"));
}

TEST_F(RegistryTest, TakenPortMovesTheVsfListenerAndTellsTheListener) {
    LoopbackListener taken;
    ASSERT_NE(taken.Port(), 0);
    registry = CSPAdapterFactory::GetInstance(log, taken.Port(), listener);
    ASSERT_EQ(listener.Ports().size(), 1u);
    const int moved = listener.Ports().front();
    EXPECT_NE(moved, taken.Port());
    EXPECT_TRUE(log->Has("TCP PORT MODIFIED"));
    EXPECT_TRUE(log->Has("TCP Port Modified to :" + std::to_string(moved)));
    taken.Close();
    EXPECT_TRUE(Connects(moved));
}

} // namespace
} // namespace kolt_sdk::softphone_hub
