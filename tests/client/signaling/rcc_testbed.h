#pragma once

// The call test bed served on a webserver of its own, with remote-call-control clients: the
// Python stand-in of the web user interface logged in on "/signaling", speaking the "RCC" API.

#include <memory>
#include <string>
#include <vector>

#include "client/media/local_media.h"
#include "client/service/tlssocket.h"
#include "tests/client/signaling/call_testbed.h"
#include "tests/client/signaling/webserver_testbed.h"
#include "tests/support/peer_process.h"

class RccTestbed : public CallTestbed {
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
        web.Stop();
        tls.reset();
        CallTestbed::TearDown();
    }

    // From the script: the webserver, then the service on it, ready for websockets.
    void Serve() {
        OnLoop([&] { web.Start(mux.get(), tcp.get(), tls.get(), ud.get(), dataDir); });
        ASSERT_TRUE(Await([&] { return web.httpPort != 0; }));
        OnLoop([&] { StartService(web.socketPath.c_str()); });
        ASSERT_TRUE(Await([&] { return signaling->WebsocketPathsRegistered() == 2; }));
    }

    // A remote-call-control client logged in on "/signaling" with the service password.
    std::unique_ptr<kolt_test::PeerProcess> RccClient() { return LoggedInUi(web.Ws("/signaling"), SERVICE_PASSWORD); }

    // One request of the "RCC" API (the members after "api").
    static void Request(kolt_test::PeerProcess& client, const std::string& members) {
        client.Write(R"({"api":"RCC",)" + members + "}\n");
    }

    // The next message the client received that holds the text; empty after the time.
    static std::string Received(kolt_test::PeerProcess& client, const std::string& text, int timeoutMs = 10000) {
        return UiReceived(client, text, timeoutMs);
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
    TestWebserver web;
};

// The same with real media sessions on loopback (the least media): the calls' RTP goes to and from
// the test PBX's peers, so what needs a connected audio stream (DTMF events) reaches them.
class RccMediaTestbed : public RccTestbed {
protected:
    void SetUp() override {
        RccTestbed::SetUp();
        devices.mediaProvider = &localMedia;
    }

    LocalMediaProvider localMedia{"sha-256 00:11:22"};
};
