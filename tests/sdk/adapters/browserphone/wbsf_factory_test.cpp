// The browser phone bridge factory with its real browser call listener on the fixed ports: REST adapters
// by name, websocket adapters by connection (softphones played by Python websocket clients), the
// registry's view of them, and the forwarder that keeps the listener's late calls off an ended factory.

#include <gtest/gtest.h>

#include <websocketpp/config/asio.hpp>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/callcontrol/simulator.h"
#include "sdk/adapters/browserphone/wbsf_factory.h"
#include "sdk/browsercalllistener/lingering_socket.h"
#include "sdk/common/common_utilities.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/netns.h"
#include "tests/support/wbcc_fakes.h"
#include "tests/support/wss_peer.h"

namespace {

using hub_test::KeepingLog;
using hub_test::LibraryExecutor;
using hub_test::RecordingAdapterListener;
using hub_test::RecordingRegistry;
using hub_test::WaitUntil;
using kolt::callcontrol::simulator::GetDeviceSimulator;
using kolt_sdk::browserphonebridge::CWBSFFactoryImpl;
using kolt_sdk::browserphonebridge::WBCCFactoryForwarder;

constexpr int kWS = 41083;
constexpr int kWSS = 41084;

std::string Request(const std::string& event, const std::string& more = "") {
    return R"({"Event":")" + event + R"(","EventType":"Request")" + (more.empty() ? "" : "," + more) + "}";
}

class WbsfFactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetDeviceSimulator().Reset();
        factory = CWBSFFactoryImpl::GetWBSFFactoryInstance(log, hub, registry);
        ASSERT_TRUE(factory);
    }
    void TearDown() override {
        if (factory) {
            factory->DestroyWBSFFactory();
            factory.reset();
        }
        GetDeviceSimulator().WaitUntilIdle();
        GetDeviceSimulator().Reset();
    }

    // A softphone that connected, named itself and logged in.
    std::unique_ptr<kolt_test::WssPeer> LoggedIn(const std::string& name, bool secure = false) {
        std::vector<std::string> arguments = {"--port", std::to_string(secure ? kWSS : kWS)};
        if (secure) {
            arguments.insert(arguments.end(),
                             {"--ca", kolt_sdk::common_utils::CCommonUtilities::getSDKPath() + "cert/local.crt"});
        } else {
            arguments.push_back("--plain");
        }
        auto peer = std::make_unique<kolt_test::WssPeer>(arguments);
        EXPECT_EQ(peer->Event(), "OPEN");
        auto greeting = peer->Receive();
        EXPECT_TRUE(greeting && greeting->find("SocketConnected") != std::string::npos);
        peer->Send(Request("EstablishConnection", R"("ProtocolVersion":"2.0","SPName":")" + name +
                                                      R"(","RedialSupport":"Yes","OffHookSupport":"Yes")"));
        auto established = peer->Receive();
        EXPECT_TRUE(established && established->find("\"ReturnCode\":0") != std::string::npos) << *established;
        peer->Send(Request("SPLoggedIn"));
        auto login = peer->Receive();
        EXPECT_TRUE(login && login->find("\"ReturnCode\":0") != std::string::npos);
        return peer;
    }

    // Where namespaces can be had, the fixed ports meet no other run on the machine; elsewhere the ctest
    // lock keeps them to one test.
    NetNs netns;
    kolt_test::TempRoot root;
    LibraryExecutor executor;
    std::shared_ptr<KeepingLog> log = std::make_shared<KeepingLog>();
    RecordingAdapterListener hub;
    RecordingRegistry registry;
    std::shared_ptr<CWBSFFactoryImpl> factory;
};

TEST_F(WbsfFactoryTest, OneRestAdapterPerNameWithCaseKept) {
    auto first = factory->GetRESTSFHandler(true, "Alpha");
    ASSERT_TRUE(first);
    EXPECT_EQ(factory->GetRESTSFHandler(true, "Alpha"), first);
    EXPECT_EQ(factory->GetRESTSFHandler(false, "Alpha"), first);
    EXPECT_EQ(registry.AdapterIDs(), std::vector<std::string>{"Alpha"});

    auto lower = factory->GetRESTSFHandler(true, "alpha");
    ASSERT_TRUE(lower);
    EXPECT_NE(lower, first);
    EXPECT_EQ(registry.AdapterIDs(), (std::vector<std::string>{"Alpha", "alpha"}));

    EXPECT_FALSE(factory->GetRESTSFHandler(false, "Gamma"));
    EXPECT_TRUE(log->Has("Unable to get REST softphone handler"));
    EXPECT_EQ(factory->RESTSoftphoneCount(), 2u);
}

TEST_F(WbsfFactoryTest, AReconnectedWebsocketSoftphoneLeavesOneAdapterInTheRegistry) {
    ASSERT_TRUE(executor.Running());
    ASSERT_TRUE(factory->StartWBCCServices(true));
    for (bool secure : {false, true}) {
        auto peer = LoggedIn("Webphone", secure);
        ASSERT_TRUE(WaitUntil([&] { return registry.AdapterIDs() == std::vector<std::string>{"Webphone"}; }));
        ASSERT_TRUE(WaitUntil([&] { return !hub.Logins().empty() && hub.Logins().back() == "Webphone in"; }));
        EXPECT_EQ(factory->WebSocketSoftphoneCount(), 1u);

        EXPECT_EQ(peer->Close(), "CLOSED 1000");
        EXPECT_TRUE(WaitUntil([&] { return registry.AdapterIDs().empty(); }));
        EXPECT_TRUE(WaitUntil([&] { return factory->WebSocketSoftphoneCount() == 0; }));
        EXPECT_EQ(hub.Logins().back(), "Webphone out");
        EXPECT_TRUE(log->Has(secure ? "WebSocket Secure Connection closed" : "WebSocket Connection closed"));
    }
    auto again = LoggedIn("Webphone");
    EXPECT_TRUE(WaitUntil([&] { return registry.AdapterIDs() == std::vector<std::string>{"Webphone"}; }));
    EXPECT_EQ(registry.Removals(), 2);
}

TEST_F(WbsfFactoryTest, TheFactoryEndsWithASoftphoneConnectedAndLoggedIn) {
    ASSERT_TRUE(factory->StartWBCCServices(true));
    auto peer = LoggedIn("Webphone");
    auto rest = factory->GetRESTSFHandler(true, "Restphone");
    ASSERT_TRUE(WaitUntil([&] { return registry.AdapterIDs().size() == 2; }));
    registry.RemoveSPAdapterFromFactory(registry.Adapters().front()); // the hub lets its references go
    registry.RemoveSPAdapterFromFactory(registry.Adapters().front());
    rest.reset();
    factory->DestroyWBSFFactory();
    factory.reset(); // adapters, then the listener: the softphone sees its connection end
    auto last = peer->Receive(std::chrono::seconds(5));
    while (last) last = peer->Receive(std::chrono::seconds(5));
    EXPECT_EQ(peer->LastEvent().rfind("CLOSED", 0), 0u) << peer->LastEvent();
    EXPECT_EQ(log->Count("~CWBSFFactoryImpl"), 0); // the two lines carry the tag, not the text
    int endLines = 0;
    for (const auto& line : log->Lines()) endLines += line.component == "~CWBSFFactoryImpl";
    EXPECT_EQ(endLines, 2);
}

TEST_F(WbsfFactoryTest, AHandleWhoseConnectionIsGoneGetsNoAdapterAndThrowsNothing) {
    auto plain = std::make_shared<BrowserCallListener::WSServer>();
    auto secure = std::make_shared<BrowserCallListener::WSSServer>();
    std::weak_ptr<void> gone;
    {
        auto connection = std::make_shared<int>(1);
        gone = connection;
    }
    EXPECT_FALSE(factory->GetWebSocketSFHandler(true, plain, gone, "WSS SoftPhone 1"));
    EXPECT_FALSE(factory->GetWebSocketSFHandler(true, secure, gone, "WSS SoftPhone 1"));
    factory->WSConnectionClosed(plain, gone);
    factory->WSConnectionClosed(secure, gone);
    EXPECT_TRUE(registry.AdapterIDs().empty());
    EXPECT_EQ(factory->WebSocketSoftphoneCount(), 0u);
    EXPECT_EQ(log->CountPrefix("Connection does not exist: "), 2) << log->Dump();
    EXPECT_TRUE(log->Has("WebSocket Secure Connection closed"));
    EXPECT_FALSE(log->Has("Send event WebSocket Connection closed"));
}

TEST(WbccFactoryForwarderTest, PassesCallsOnUntilDetachedThenAnswersEmpty) {
    wbcc_test::FakeWBCCFactory target;
    WBCCFactoryForwarder forwarder(target);
    EXPECT_TRUE(forwarder.GetRESTSFHandler(true, "Alpha"));
    forwarder.WSConnectionClosed(std::shared_ptr<BrowserCallListener::WSServer>(), {});
    EXPECT_EQ(target.Calls().size(), 2u);

    forwarder.Detach();
    EXPECT_FALSE(forwarder.GetRESTSFHandler(false, "Alpha"));
    EXPECT_FALSE(forwarder.GetWebSocketSFHandler(true, std::shared_ptr<BrowserCallListener::WSSServer>(), {}, "x"));
    forwarder.WSConnectionClosed(std::shared_ptr<BrowserCallListener::WSSServer>(), {});
    EXPECT_EQ(target.Calls().size(), 2u);
}

TEST(WbccFactoryForwarderTest, ADetachWaitsForTheCallInProgress) {
    wbcc_test::FakeWBCCFactory target;
    WBCCFactoryForwarder forwarder(target);
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread caller([&] {
        while (!stop) {
            if (forwarder.GetRESTSFHandler(true, "Alpha")) ++answered;
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return answered > 10; }));
    forwarder.Detach();
    const size_t calls = target.Calls().size(); // none can come after the detachment returned
    std::this_thread::yield();
    EXPECT_FALSE(forwarder.GetRESTSFHandler(true, "Alpha"));
    stop = true;
    caller.join();
    EXPECT_EQ(target.Calls().size(), calls);
}

} // namespace
