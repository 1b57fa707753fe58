#pragma once

// The signaling test bed behind the real webserver: the service serves "/signaling" and "/keys",
// and a Python stand-in of the web user interface logs in there.

#include <memory>
#include <string>

#include "client/service/tlssocket.h"
#include "tests/client/signaling/signaling_testbed.h"
#include "tests/client/signaling/webserver_testbed.h"
#include "tests/support/peer_process.h"

class SessionTestbed : public SignalingTestbed {
protected:
    bool StartsAtOnce() override { return false; }

    void SetUp() override {
        SignalingTestbed::SetUp();
        webTls.reset(CreateTLSSocketProvider(tcp.get()));
    }
    void TearDown() override {
        web.Stop();
        webTls.reset();
        SignalingTestbed::TearDown();
    }

    // From the script: the webserver, then the service on it, ready for websockets.
    void Serve() {
        OnLoop([&] { web.Start(mux.get(), tcp.get(), webTls.get(), ud.get(), dataDir); });
        ASSERT_TRUE(Await([&] { return web.httpPort != 0; }));
        OnLoop([&] { StartService(web.socketPath.c_str()); });
        ASSERT_TRUE(Await([&] { return signaling->WebsocketPathsRegistered() == 2; }));
    }

    // A logged-in interface on "/signaling".
    std::unique_ptr<kolt_test::PeerProcess> Ui() { return LoggedInUi(web.Ws("/signaling"), SERVICE_PASSWORD); }

    // The next message the interface received that holds the text; empty after the time.
    static std::string Received(kolt_test::PeerProcess& ui, const std::string& text,
                                int timeoutMs = kolt_test::kWaitLimitMs) {
        return UiReceived(ui, text, timeoutMs);
    }

    // The webserver's own TLS provider (the service's PBX connections take the test bed's).
    std::unique_ptr<ISocketProvider> webTls;
    TestWebserver web;
};
