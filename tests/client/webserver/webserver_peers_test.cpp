// Digest authentication, SYSCLIENT, the certificate hand-over and websockets through the real
// webserver, driven by auth_peer.py, certificate_peer.py and websocket_peer.py.
#include <gtest/gtest.h>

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

} // namespace
