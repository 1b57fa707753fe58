#pragma once

// The real webserver on free loopback ports for the signaling test beds, its plug-in socket in the
// test's data folder, and a logged-in stand-in of the web user interface on "/signaling"
// (tests/peers/ui_client.py, UI_CLIENT_SCRIPT).

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "client/appplatform/appservice/appservice_args.h"
#include "client/webserver/webserver.h"
#include "tests/support/peer_process.h"

class TestWebserver : public UWebserver {
public:
    ~TestWebserver() { Stop(); }

    // On the loop: serves on free ports; the ports follow once bound (WebserverPorts).
    void Start(IIoMux* mux, ISocketProvider* tcp, ISocketProvider* tls, ISocketProvider* ud,
               const std::string& folder) {
        socketPath = folder + "/w";
        std::string option = "--webserver=" + socketPath;
        const char* argv[] = {"test", option.c_str(), "--http=0", "--https=0"};
        args.Parse(4, argv);
        webserver = std::make_unique<Webserver>(mux, tcp, tls, ud, &args);
        webserver->SetLocalOnly(true);
        webserver->Start(this);
    }
    void Stop() { webserver.reset(); }

    void WebserverPorts(uint16_t http, uint16_t https) override {
        httpPort = http;
        httpsPort = https;
    }

    // "ws://127.0.0.1:<http port>" + path.
    std::string Ws(const std::string& path) const { return "ws://127.0.0.1:" + std::to_string(httpPort) + path; }

    std::string socketPath;
    uint16_t httpPort = 0;
    uint16_t httpsPort = 0;

private:
    AppServiceArgs args;
    std::unique_ptr<Webserver> webserver;
};

#ifdef UI_CLIENT_SCRIPT
// The interface logged in on url with the service password.
inline std::unique_ptr<kolt_test::PeerProcess> LoggedInUi(const std::string& url, const std::string& password) {
    auto ui = std::make_unique<kolt_test::PeerProcess>(
        std::vector<std::string>{"/usr/bin/python3", UI_CLIENT_SCRIPT, url, password});
    EXPECT_EQ(ui->WaitFor("LOGIN "), "LOGIN ok");
    return ui;
}

// The next message the interface received that holds the text; empty after the time.
inline std::string UiReceived(kolt_test::PeerProcess& ui, const std::string& text,
                              int timeoutMs = kolt_test::kWaitLimitMs) {
    std::string passed; // what came instead, for the report when the message never does
    for (;;) {
        std::string line = ui.ReadLine(timeoutMs);
        if (line.empty()) {
            std::fprintf(stderr, "UiReceived: nothing holding %s within %d ms; read before it:\n%s", text.c_str(),
                         timeoutMs, passed.empty() ? "(nothing)\n" : passed.c_str());
            return "";
        }
        if (line.rfind("RECV ", 0) == 0 && line.find(text) != std::string::npos) return line.substr(5);
        passed += line + "\n";
    }
}
#endif
