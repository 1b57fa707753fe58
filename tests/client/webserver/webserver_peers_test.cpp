// Digest authentication, SYSCLIENT, the certificate hand-over and websockets through the real
// webserver, driven by auth_peer.py, certificate_peer.py and websocket_peer.py.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

#include "client/service/ssl.h"

#include "tests/client/webserver/webserver_harness.h"

namespace {

class WebserverAuth : public ::testing::TestWithParam<const char*> {};

TEST_P(WebserverAuth, PeerHolds) {
    Harness h;
    h.script = AUTH_PEER_SCRIPT;
    h.args.appPassword = Webserver::EncodeAppPassword("service-password");
    h.Run(GetParam());
    EXPECT_EQ(h.exitSignal, 0);
    EXPECT_EQ(h.exitCode, 0) << "scenario " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Scenarios, WebserverAuth,
                         ::testing::Values("digest_static", "digest_curl", "digest_dynamic", "digest_big_post",
                                           "sysclient"));

class WebserverCertificate : public ::testing::TestWithParam<const char*> {};

TEST_P(WebserverCertificate, PeerHolds) {
    Harness h;
    h.script = CERTIFICATE_PEER_SCRIPT;
    h.args.appPassword = Webserver::EncodeAppPassword("service-password");
    h.setup = [](Webserver* server) {
        size_t length = 0;
        std::unique_ptr<uint8_t[]> pem = GetSSLProvider()->CreateCertificate(nullptr, &length, 0);
        ASSERT_TRUE(pem);
        server->SetServerCertificate("service-password", pem.get(), length, nullptr);
    };
    h.Run(GetParam());
    EXPECT_EQ(h.exitSignal, 0);
    EXPECT_EQ(h.exitCode, 0) << "scenario " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Scenarios, WebserverCertificate,
                         ::testing::Values("certificate_swap", "certificate_bad_pieces"));

class WebserverWebsocket : public ::testing::TestWithParam<const char*> {};

TEST_P(WebserverWebsocket, PeerHolds) {
    Harness h;
    h.script = WEBSOCKET_PEER_SCRIPT;
    h.setup = [](Webserver* server) { server->SetWebsocketPingInterval(300); };
    h.Run(GetParam());
    EXPECT_EQ(h.exitSignal, 0);
    EXPECT_EQ(h.exitCode, 0) << "scenario " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Scenarios, WebserverWebsocket,
                         ::testing::Values("ws_handshake", "ws_echo", "ws_unmasked", "ws_close_by_service", "ws_ping",
                                           "ws_browser_leaves"));

// Holds the loop, each time the peer asks, until the next timer is due: what the peer sends
// meanwhile (a page's close) and the ping cycle's start then fall into one loop pass, as they do
// now and then on a busy machine.
class LoopHold : public IIoMainLoopExtension, public UIoContext {
public:
    LoopHold(IIoMux* iomux, int control) : iomux(iomux), control(control) {
        registered = iomux->FDRegister(control, this, false);
    }
    ~LoopHold() override {
        if (registered) iomux->FDUnregister(this);
    }
    void IoContextNotify(bool, bool, int) override {
        iomux->FDUnregister(this);
        registered = false;
        armed = true;
    }
    void BeforePoll(int timeout) override {
        if (!armed || timeout <= 0) return;
        armed = false;
        char c = 0;
        if (::read(control, &c, 1) != 1 || ::write(control, "h", 1) != 1) return;
        pollfd sent{control, POLLIN, 0};
        if (::poll(&sent, 1, 10000) != 1 || ::read(control, &c, 1) != 1) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout + 20));
        registered = iomux->FDRegister(control, this, false);
    }

private:
    IIoMux* iomux;
    int control;
    bool registered = false;
    bool armed = false;
};

// Pages of which the last one closes while the loop holds, so that its close is handled while the
// ping cycle walks the list: the other pages keep being pinged (the peer reads the pings on the
// wire). The peer tries one to six other pages, which puts the cycle at the closing page when
// its close lands.
TEST(WebserverWebsocketPing, TheLastPageClosesDuringTheCycle) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    fcntl(pair[1], F_SETFD, 0); // the peer's end only
    Harness h;
    h.script = WEBSOCKET_PEER_SCRIPT;
    h.handOver = pair[1];
    LoopHold hold(h.iomux.get(), pair[0]);
    h.iomux->SetMainLoopExtension(&hold);
    h.setup = [](Webserver* server) { server->SetWebsocketPingInterval(300); };
    h.Run("ws_ping_after_close");
    h.iomux->SetMainLoopExtension(nullptr);
    ::close(pair[0]);
    EXPECT_EQ(h.exitSignal, 0);
    EXPECT_EQ(h.exitCode, 0);
}

} // namespace
