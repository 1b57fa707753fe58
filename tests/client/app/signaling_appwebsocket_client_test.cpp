// The provider of call signaling's app websocket clients: its list of the clients it made, and
// which of them the registration check reaches. Clients connect to the Python test PBX.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/app/signaling_appwebsocket_client.h"
#include "client/core/json.h"
#include "client/service/clientsockets.h"
#include "client/service/dns.h"
#include "tests/support/loop_driver.h"
#include "tests/support/loopback.h"
#include "tests/support/test_instance_log.h"
#include "tests/support/test_pbx.h"

namespace {

class User : public UAppWebsocketClient {
public:
    void AppWebsocketClientConnectComplete(IAppWebsocketClient* c) override {
        connects++;
        c->MessageComplete();
    }
    void AppWebsocketClientMessage(IAppWebsocketClient* c, json_io&, uint16_t, const char*, const char*) override {
        c->MessageComplete();
    }
    void AppWebsocketClientBinaryMessage(IAppWebsocketClient* c, void*, size_t) override { c->MessageComplete(); }
    void AppWebsocketClientSendResult(IAppWebsocketClient*) override {}
    void AppWebsocketClientClosed(IAppWebsocketClient*) override { closed++; }
    void AppWebsocketClientDisconnected(IAppWebsocketClient*) override { disconnects++; }
    int connects = 0, closed = 0, disconnects = 0;
};

std::vector<IAppWebsocketClient*> listed(const SignalingAppWebsocketClientProvider& provider) {
    std::vector<IAppWebsocketClient*> out;
    for (SignalingAppWebsocketClient* c = provider.Clients().front(); c; c = c->goNext()) out.push_back(c);
    return out;
}

class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/sigws_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dataDir = pattern;
        setenv("TABULO_DATA_DIR", dataDir.c_str(), 1);
        std::ofstream(dataDir + "/proxy.conf") << "http_proxy=\nhttps_proxy=\nall_proxy=\nno_proxy=\nauto_proxy=\n";
        mux.reset(IIoMux::Create(0));
        tcp.reset(CreateTCPSocketProvider());
        dns.reset(IDns::Create(mux.get()));
        driver = std::make_unique<LoopDriver>(mux.get());
        provider = std::make_unique<SignalingAppWebsocketClientProvider>(mux.get(), tcp.get(), nullptr, dns.get());
    }
    void TearDown() override {
        provider.reset();
        driver.reset();
        dns.reset();
        tcp.reset();
        mux.reset();
        std::filesystem::remove_all(dataDir);
    }

    std::string dataDir;
    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<ClientTCPSocketProvider> tcp;
    std::unique_ptr<IDns> dns;
    std::unique_ptr<LoopDriver> driver;
    std::unique_ptr<SignalingAppWebsocketClientProvider> provider;
    TestInstanceLog log;
};

TEST_F(ProviderTest, ListsItsClientsInOrderAndForgetsDeletedOnes) {
    User user;
    std::unique_ptr<IAppWebsocketClient> a(provider->Create(&user, &log));
    std::unique_ptr<IAppWebsocketClient> b(provider->Create(&user, &log));
    std::unique_ptr<IAppWebsocketClient> c(provider->Create(&user, &log));
    EXPECT_EQ(listed(*provider), (std::vector<IAppWebsocketClient*>{a.get(), b.get(), c.get()}));
    driver->Play([&] {
        // A client goes only after it has closed.
        driver->OnLoop([&] { b->Close(); });
        ASSERT_TRUE(driver->Await([&] { return user.closed == 1; }));
        driver->OnLoop([&] { b.reset(); });
        EXPECT_EQ(listed(*provider), (std::vector<IAppWebsocketClient*>{a.get(), c.get()}));
        // The provider may go first: the clients live on, listed nowhere.
        driver->OnLoop([&] { provider.reset(); });
        EXPECT_EQ(static_cast<SignalingAppWebsocketClient*>(a.get())->getList(), nullptr);
        driver->OnLoop([&] {
            a->Close();
            c->Close();
        });
        ASSERT_TRUE(driver->Await([&] { return user.closed == 3; }));
        driver->OnLoop([&] {
            a.reset();
            c.reset();
        });
    });
}

TEST_F(ProviderTest, OnlyClientsThatOnceReachedTheirServerAreChecked) {
    TestPbxPeer pbx;
    ASSERT_TRUE(pbx.Start("pw"));
    User reaching, failing;
    std::unique_ptr<IAppWebsocketClient> good(provider->Create(&reaching, &log));
    std::unique_ptr<IAppWebsocketClient> never(provider->Create(&failing, &log));
    auto* goodClient = static_cast<SignalingAppWebsocketClient*>(good.get());
    auto* neverClient = static_cast<SignalingAppWebsocketClient*>(never.get());
    std::string pbxUri = pbx.Uri();
    kolt_test::RefusingPort refusing;
    std::string nowhere = "ws://127.0.0.1:" + std::to_string(refusing.port()) + "/";
    bool goodChecked = false, neverChecked = true, flagKept = false;
    driver->Play([&] {
        driver->OnLoop([&] {
            good->Connect(pbxUri.c_str(), "pw", "app", "d", "s", "g", "n", false);
            never->Connect(nowhere.c_str(), "pw", "app", "d", "s", "g", "n", false);
        });
        ASSERT_TRUE(driver->Await([&] { return reaching.connects == 1 && failing.closed == 1; }));
        driver->OnLoop([&] {
            provider->CheckConnections();
            goodChecked = goodClient->CheckConnection();
            neverChecked = neverClient->ConnectedOnce();
        });
        // The PBX drops it: the flag stays, but a connection that is down is not pinged.
        ASSERT_TRUE(pbx.Command(R"({"cmd":"drop"})"));
        ASSERT_TRUE(driver->Await([&] { return reaching.closed == 1; }));
        driver->OnLoop([&] { flagKept = goodClient->ConnectedOnce() && !goodClient->CheckConnection(); });
        driver->OnLoop([&] {
            good.reset();
            never.reset();
        });
    });
    EXPECT_TRUE(goodChecked);
    EXPECT_FALSE(neverChecked);
    EXPECT_TRUE(flagKept);
}

} // namespace
