// The always-on bridge factories as the registry drives them: process-wide instances, their shutdown,
// the browser call listener's services and the VSF listener's socket.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sdk/adapters/browserphone/wbsf_factory.h"
#include "sdk/adapters/ipc/ipc_bridge_factory.h"
#include "sdk/adapters/vsf/vsf_bridge_factory.h"
#include "tests/support/hub_test_support.h"

namespace kolt_sdk {
namespace {

using hub_test::Connects;
using hub_test::KeepingLog;
using hub_test::RecordingAdapterListener;
using hub_test::RecordingRegistry;
using kolt_test::ListeningAddresses;

TEST(BrowserPhoneFactoryTest, OneFactoryUntilDestroyedAndItsServicesFollowTheRequests) {
    auto log = std::make_shared<KeepingLog>();
    RecordingAdapterListener listener;
    RecordingRegistry registry;
    using browserphonebridge::CWBSFFactoryImpl;
    auto factory = CWBSFFactoryImpl::GetWBSFFactoryInstance(log, listener, registry);
    EXPECT_EQ(CWBSFFactoryImpl::GetWBSFFactoryInstance(nullptr, listener, registry), factory);
    EXPECT_TRUE(log->Has("CWBCCManager constructor End"));
    EXPECT_FALSE(factory->AreServicesRunning());

    EXPECT_TRUE(factory->StartWBCCServices(true));
    EXPECT_TRUE(factory->AreServicesRunning());
    EXPECT_TRUE(factory->StartWBCCServices(false));
    EXPECT_FALSE(factory->AreServicesRunning());
    EXPECT_EQ(log->Count("Start WBCCService"), 2);

    factory->DestroyWBSFFactory();
    factory->DestroyWBSFFactory();     // the second does nothing
    EXPECT_EQ(factory.use_count(), 1); // the old one lives on while held
    factory.reset();                   // ended now: its last lines are written
    int endLines = 0;
    for (const auto& line : log->Lines()) endLines += line.component == "~CWBSFFactoryImpl";
    EXPECT_EQ(endLines, 2);
    // The listener's ports are fixed: the next factory listens once the old one has ended.
    auto next = CWBSFFactoryImpl::GetWBSFFactoryInstance(log, listener, registry);
    ASSERT_NE(next, nullptr);
    EXPECT_FALSE(next->AreServicesRunning());
    next->DestroyWBSFFactory();
}

TEST(IpcBridgeFactoryTest, EachCreationReplacesTheProcessWideFactory) {
    RecordingAdapterListener listener;
    RecordingRegistry registry;
    using ipcbridgefactory::CIpcBridgeFactory;
    auto first = CIpcBridgeFactory::createInstance(nullptr, registry, listener);
    EXPECT_EQ(CIpcBridgeFactory::getInstance(), first);
    auto second = CIpcBridgeFactory::createInstance(nullptr, registry, listener);
    EXPECT_NE(second, first);
    EXPECT_EQ(CIpcBridgeFactory::getInstance(), second);
    first->DestroyInstance(); // not the process-wide one: changes nothing
    EXPECT_EQ(CIpcBridgeFactory::getInstance(), second);
    second->DestroyInstance();
    EXPECT_FALSE(CIpcBridgeFactory::getInstance());
}

TEST(VsfBridgeFactoryTest, CreationIsOnceAndDestroyClosesThePort) {
    auto log = std::make_shared<KeepingLog>();
    RecordingAdapterListener listener;
    RecordingRegistry registry;
    using vsfbridge::CVsfBridgeFactory;
    auto factory = CVsfBridgeFactory::CreateInstance(registry, listener, log, 0);
    auto vsf = std::dynamic_pointer_cast<CVsfBridgeFactory>(factory);
    ASSERT_TRUE(vsf);
    const int port = vsf->GetListenerPort();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(Connects(port));
    EXPECT_EQ(ListeningAddresses(port), std::vector<std::string>{"0100007F"}); // 127.0.0.1 only
    EXPECT_EQ(CVsfBridgeFactory::CreateInstance(registry, listener, log, port + 1), factory);
    EXPECT_EQ(vsf->GetListenerPort(), port); // no second listener
    EXPECT_EQ(log->Count("CVsfBridgeFactory is created"), 2);

    factory->DestroyInstance();
    EXPECT_EQ(vsf->GetListenerPort(), 0);
    EXPECT_FALSE(Connects(port));
    factory->DestroyInstance(); // nothing left to do

    // A new factory listens on the port of the new call.
    auto next = CVsfBridgeFactory::CreateInstance(registry, listener, log, port);
    EXPECT_NE(next, factory);
    EXPECT_EQ(std::dynamic_pointer_cast<CVsfBridgeFactory>(next)->GetListenerPort(), port);
    EXPECT_TRUE(listener.Ports().empty());
    next->DestroyInstance();
}

} // namespace
} // namespace kolt_sdk
