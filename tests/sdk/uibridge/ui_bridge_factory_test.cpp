// The factory singleton and how the bridge's objects find each other through it. Each test runs in a
// process of its own (ctest), so each starts without a factory.

#include <gtest/gtest.h>

#include "sdk/uibridge/native_ui.h"
#include "sdk/uibridge/ui_bridge_factory.h"
#include "sdk/uibridge/ui_connection_handler.h"
#include "sdk/uibridge/wv_client_handler.h"
#include "tests/support/temp_root.h"
#include "tests/sdk/uibridge/uibridge_test_support.h"

namespace {

using kolt_sdk::uibridge::CUiBridgeFactory;
using uibridge_test::FakeUIInterface;
using uibridge_test::KeepingLog;

TEST(UiBridgeFactoryTest, OneFactoryObjectsOnlyAfterRegistration) {
    kolt_test::TempRoot root;
    EXPECT_EQ(CUiBridgeFactory::GetUiBridgeFactoryInstance(), nullptr);
    auto firstLog = std::make_shared<KeepingLog>();
    auto secondLog = std::make_shared<KeepingLog>();
    auto factory = CUiBridgeFactory::CreateUiBridgeFactoryInstance(firstLog);
    EXPECT_EQ(CUiBridgeFactory::CreateUiBridgeFactoryInstance(secondLog), factory);
    EXPECT_EQ(CUiBridgeFactory::GetUiBridgeFactoryInstance(), factory);
    EXPECT_EQ(factory->GetUINativeUIInstance(), nullptr);
    EXPECT_EQ(factory->GetUIConnectionHandlerInstance(), nullptr);
    EXPECT_EQ(factory->GetWebSocketInstance(), nullptr);
    EXPECT_EQ(factory->GetUIInterfaceInstance(), nullptr);

    auto ui = std::make_shared<FakeUIInterface>();
    factory->RegisterUIInterface(ui);
    ASSERT_NE(factory->GetWebSocketInstance(), nullptr);
    ASSERT_NE(factory->GetUIConnectionHandlerInstance(), nullptr);
    ASSERT_NE(factory->GetUINativeUIInstance(), nullptr);
    EXPECT_EQ(factory->GetUIInterfaceInstance(), ui);
    // Nothing listens before the listener is started.
    EXPECT_EQ(factory->GetWebSocketInstance()->GetServerObject(), nullptr);
    // The first log manager is the one in use.
    EXPECT_GT(firstLog->Lines().size(), 0u);
    EXPECT_EQ(secondLog->Lines().size(), 0u);

    auto handlers =
        std::dynamic_pointer_cast<kolt_sdk::uibridge::CUIConnectionHandler>(factory->GetUIConnectionHandlerInstance());
    ASSERT_NE(handlers, nullptr);
    EXPECT_EQ(handlers->GetCertificatePath(), root.path() + "/Library/Application Support/KOLT/KOLTSDK/cert/local.crt");

    factory->UnRegisterUIInterface();
    EXPECT_EQ(factory->GetUIInterfaceInstance(), nullptr);
    EXPECT_NE(factory->GetWebSocketInstance(), nullptr);
    EXPECT_NE(factory->GetUINativeUIInstance(), nullptr);

    kolt_sdk::uibridge::ConnectionHandle none;
    auto first = factory->CreateUIClientHandlerInstance(none, "WV Client 1");
    auto second = factory->CreateUIClientHandlerInstance(none, "WV Client 1");
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->getClientName(), "WV Client 1");
    EXPECT_FALSE(first->getAgentFlag());
    // A connection the server does not know leaves the handle empty.
    EXPECT_TRUE(first->GetConnectionHandle().expired());
}

} // namespace
