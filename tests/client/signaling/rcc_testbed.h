#pragma once

// The call test bed served on a webserver of its own, with remote-call-control clients: the
// Python stand-in of the web user interface logged in on "/signaling", speaking the "RCC" API.

#include <memory>
#include <string>
#include <vector>

#include "client/service/tlssocket.h"
#include "client/webserver/webserver.h"
#include "tests/client/signaling/call_testbed.h"
#include "tests/support/peer_process.h"

class RccTestbed : public CallTestbed, public UWebserver {
protected:
    bool ServedLater() override { return true; }

    void SetUp() override {
        CallTestbed::SetUp();
        tls.reset(CreateTLSSocketProvider(tcp.get()));
        // the application's phone action: a call the user is asked to start goes on
        user.onRequestStartCall = [this](const char* uuid) {
            for (const auto& [id, call] : Registration()->Calls())
                if (!std::strcmp(call->ConferenceIdText(), uuid)) return call->StartCall(nullptr, nullptr, nullptr);
        };
    }
    void TearDown() override {
        webserver.reset();
        tls.reset();
        CallTestbed::TearDown();
    }

    void WebserverPorts(uint16_t http, uint16_t) override { httpPort = http; }

    // From the script: the webserver, then the service on it, ready for websockets.
    void Serve() {
        OnLoop([&] {
            socketPath = dataDir + "/w";
            std::string option = "--webserver=" + socketPath;
            const char* argv[] = {"test", option.c_str(), "--http=0", "--https=0"};
            args.Parse(4, argv);
            webserver = std::make_unique<Webserver>(mux.get(), tcp.get(), tls.get(), ud.get(), &args);
            webserver->SetLocalOnly(true);
            webserver->Start(this);
        });
        ASSERT_TRUE(Await([&] { return httpPort != 0; }));
        OnLoop([&] { StartService(socketPath.c_str()); });
        ASSERT_TRUE(Await([&] { return signaling->WebsocketPathsRegistered() == 2; }));
    }

    // A remote-call-control client logged in on "/signaling" with the service password.
    std::unique_ptr<kolt_test::PeerProcess> RccClient() {
        std::string url = "ws://127.0.0.1:" + std::to_string(httpPort) + "/signaling";
        auto client = std::make_unique<kolt_test::PeerProcess>(
            std::vector<std::string>{"/usr/bin/python3", UI_CLIENT_SCRIPT, url, SERVICE_PASSWORD});
        EXPECT_EQ(client->WaitFor("LOGIN "), "LOGIN ok");
        return client;
    }

    // One request of the "RCC" API (the members after "api").
    static void Request(kolt_test::PeerProcess& client, const std::string& members) {
        client.Write(R"({"api":"RCC",)" + members + "}\n");
    }

    // The next message the client received that holds the text; empty after the time.
    static std::string Received(kolt_test::PeerProcess& client, const std::string& text, int timeoutMs = 10000) {
        for (;;) {
            std::string line = client.ReadLine(timeoutMs);
            if (line.empty()) return "";
            if (line.rfind("RECV ", 0) == 0 && line.find(text) != std::string::npos) return line.substr(5);
        }
    }

    // Every message received until one holds the text (that one last); empty when it never came.
    static std::vector<std::string> ReceivedUntil(kolt_test::PeerProcess& client, const std::string& text,
                                                  int timeoutMs = 10000) {
        std::vector<std::string> got;
        for (;;) {
            std::string line = client.ReadLine(timeoutMs);
            if (line.empty()) return {};
            if (line.rfind("RECV ", 0) != 0) continue;
            got.push_back(line.substr(5));
            if (line.find(text) != std::string::npos) return got;
        }
    }

    std::unique_ptr<ISocketProvider> tls;
    AppServiceArgs args;
    std::unique_ptr<Webserver> webserver;
    std::string socketPath;
    uint16_t httpPort = 0;
};
