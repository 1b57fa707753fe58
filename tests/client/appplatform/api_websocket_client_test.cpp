// The native API bus client on a local stream socket against a scripted relay end of the test's
// own: the byte stream split anyhow, queued requests, provider announcements and their count, an
// oversize object, and a close that waits for the posted removals.
#include "client/appplatform/api_websocket_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/core/json.h"
#include "client/service/clientsockets.h"
#include "tests/support/api_relay_end.h"
#include "tests/support/task_loop.h"
#include "tests/support/test_instance_log.h"

namespace {

class Client;

class Consumer : public ApiConsumer {
public:
    Consumer(ApiWebsocketClient* c, const char* id) : ApiConsumer(c, id) {}
    void ApiConsumerUpdate(json_io& json, uint16_t api) override {
        const char* v = json.get_string(api, "v");
        seen->push_back("update " + std::string(v ? v : ""));
    }
    void ApiConsumerObsolete(json_io&, uint16_t) override {
        seen->push_back("obsolete, left " + std::to_string(Client()->ProviderCount(ApiId().c_str())));
    }
    ~Consumer() override { *gone = true; }
    std::vector<std::string>* seen = nullptr;
    bool* gone = nullptr;
};

class Provider : public ApiProvider {
public:
    Provider(ApiWebsocketClient* c, const char* id) : ApiProvider(c, id, "T") {}
    void ApiProviderRecv(const char*, const char*, const char*, json_io&, uint16_t) override {}
    ~Provider() override { *gone = true; }
    bool* gone = nullptr;
};

class Client : public ApiWebsocketClient {
public:
    using ApiWebsocketClient::ApiWebsocketClient;
    void ApiWebsocketClientConnected() override {
        if (onConnected) onConnected();
    }
    void ApiWebsocketClientDisconnected() override {
        if (onDisconnected) onDisconnected();
    }
    void ApiWebsocketClientCloseComplete() override {
        if (onClosed) onClosed();
    }
    std::function<void()> onConnected, onDisconnected, onClosed;
};

TEST(ApiWebsocketClient, LocalStreamQueueAnnouncementsOversizeAndClose) {
    TaskLoop loop;
    TestInstanceLog log{"api_websocket_client_test"};
    std::unique_ptr<ISocketProvider> ud(CreateUDSocketProvider());
    char folder[] = "/tmp/apibus-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    std::string path = std::string(folder) + "/a";

    RelayEnd relay(loop.get(), ud.get(), &log, path);
    auto client = std::make_unique<Client>(loop.get(), ud.get(), nullptr, nullptr, nullptr, &log, nullptr, "pw",
                                           "title", path.c_str());
    bool providerGone = false, phoneGone = false, waitingGone = false;
    auto* provider = new Provider(client.get(), "prov");
    provider->gone = &providerGone;
    auto* phone = new Consumer(client.get(), "p");
    phone->gone = &phoneGone;
    std::vector<std::string> phoneSeen, waitingSeen;
    phone->seen = &phoneSeen;
    auto* waiting = new Consumer(client.get(), "w");
    waiting->gone = &waitingGone;
    waiting->seen = &waitingSeen;

    client->onConnected = [&] {
        // the request waits for a provider of "w"; the result behind it goes first
        waiting->SendRequest("*", "s1", "{}");
        provider->SendResult("c", "k", "s2", "{}");
    };
    relay.onAccept = [&] {
        // two objects and the start of a third in one write, a brace and a quote inside strings
        relay.Send(R"({"mt":"Info","name":"n1"}{"mt":"ApiUpdate","apis":{"p":{"v":"}1"}}}{"mt":"ApiUp)");
    };
    int step = 0;
    relay.onRecv = [&] {
        if (step == 0 && relay.Saw(R"("src":"s2")")) {
            step = 1;
            EXPECT_FALSE(relay.Saw("ApiRequest")) << "the request waits for its provider";
            relay.Send(R"(date","apis":{"p":{"v":"2\"{"},"w":{}}})");
        } else if (step == 1 && relay.Saw("ApiRequest")) {
            step = 2;
            // announced twice: the first obsolete keeps one announcement, the second none
            relay.Send(R"({"mt":"ApiObsolete","apis":{"p":{}}})");
            relay.Send(R"({"mt":"ApiObsolete","apis":{"p":{}}})");
            // an object that cannot fit the client's buffer ends the connection
            relay.Send("{\"a\":\"" + std::string(API_LOCAL_OBJECT_MAX, 'x'));
        }
    };
    client->onDisconnected = [&] { client->Close(); };
    bool closedAfterRemovals = false;
    client->onClosed = [&] {
        closedAfterRemovals = providerGone && phoneGone && waitingGone;
        relay.onGone = [&] { loop.Stop(); };
        relay.Shutdown();
    };
    loop.Run();

    EXPECT_TRUE(closedAfterRemovals);
    EXPECT_EQ(step, 2);
    EXPECT_EQ(phoneSeen,
              (std::vector<std::string>{"update }1", "update 2\"{", "obsolete, left 1", "obsolete, left 0"}));
    EXPECT_EQ(waitingSeen, std::vector<std::string>{"update "});
    ASSERT_TRUE(relay.Saw("RegisterApi"));
    EXPECT_LT(relay.Where("RegisterApi"), relay.Where("ApiModel"));
    EXPECT_LT(relay.Where(R"("src":"s2")"), relay.Where("ApiRequest"));
    EXPECT_TRUE(relay.Saw(R"({"mt":"ApiRequest","src":"s1","apiId":"w","provider":"*","consumer":"n1","msg":{}})"))
        << relay.received;
    EXPECT_TRUE(relay.Saw(
        R"({"mt":"ApiResult","src":"s2","apiId":"prov","provider":"n1","consumer":"k","client":"c","msg":{}})"))
        << relay.received;
    client.reset();
    std::string rm = std::string("rm -rf ") + folder;
    EXPECT_EQ(std::system(rm.c_str()), 0);
}

} // namespace
