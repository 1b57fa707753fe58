#pragma once

// The signaling test bed behind the real webserver: the service serves "/signaling" and "/keys",
// and a Python stand-in of the web user interface logs in there.

#include <memory>
#include <string>
#include <vector>

#include "client/service/tlssocket.h"
#include "client/webserver/webserver.h"
#include "tests/client/signaling/signaling_testbed.h"
#include "tests/support/peer_process.h"

class SessionTestbed : public SignalingTestbed, public UWebserver {
protected:
    bool StartsAtOnce() override { return false; }

    void SetUp() override {
        SignalingTestbed::SetUp();
        webTls.reset(CreateTLSSocketProvider(tcp.get()));
    }
    void TearDown() override {
        webserver.reset();
        webTls.reset();
        SignalingTestbed::TearDown();
    }

    void WebserverPorts(uint16_t http, uint16_t) override { httpPort = http; }

    // From the script: the webserver, then the service on it, ready for websockets.
    void Serve() {
        OnLoop([&] {
            socketPath = dataDir + "/w";
            std::string option = "--webserver=" + socketPath;
            const char* argv[] = {"test", option.c_str(), "--http=0", "--https=0"};
            args.Parse(4, argv);
            webserver = std::make_unique<Webserver>(mux.get(), tcp.get(), webTls.get(), ud.get(), &args);
            webserver->SetLocalOnly(true);
            webserver->Start(this);
        });
        ASSERT_TRUE(Await([&] { return httpPort != 0; }));
        OnLoop([&] { StartService(socketPath.c_str()); });
        ASSERT_TRUE(Await([&] { return signaling->WebsocketPathsRegistered() == 2; }));
    }

    // A logged-in interface on "/signaling".
    std::unique_ptr<kolt_test::PeerProcess> Ui() {
        std::string url = "ws://127.0.0.1:" + std::to_string(httpPort) + "/signaling";
        auto ui = std::make_unique<kolt_test::PeerProcess>(
            std::vector<std::string>{"/usr/bin/python3", UI_CLIENT_SCRIPT, url, SERVICE_PASSWORD});
        EXPECT_EQ(ui->WaitFor("LOGIN "), "LOGIN ok");
        return ui;
    }

    // The next message the interface received that holds the text; empty after the time.
    static std::string Received(kolt_test::PeerProcess& ui, const std::string& text, int timeoutMs = 10000) {
        for (;;) {
            std::string line = ui.ReadLine(timeoutMs);
            if (line.empty()) return "";
            if (line.rfind("RECV ", 0) == 0 && line.find(text) != std::string::npos) return line.substr(5);
        }
    }

    // The webserver's own TLS provider (the service's PBX connections take the test bed's).
    std::unique_ptr<ISocketProvider> webTls;
    AppServiceArgs args;
    std::unique_ptr<Webserver> webserver;
    std::string socketPath;
    uint16_t httpPort = 0;
};
