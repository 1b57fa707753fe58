// Digest authentication and SYSCLIENT through the real webserver, driven by auth_peer.py.
#include <gtest/gtest.h>

#include "tests/client/webserver/webserver_harness.h"

namespace {

class WebserverAuth : public ::testing::TestWithParam<const char*> {};

TEST_P(WebserverAuth, PeerHolds) {
    Harness h;
    h.script = AUTH_PEER_SCRIPT;
    // Run builds the server from args, so the password must be set before it.
    h.args.appPassword = Webserver::EncodeAppPassword("service-password");
    h.Run(GetParam());
    // Both values come from the peer's wait status: a killed peer gives its signal and code -1, a
    // failed exec gives code 127.
    EXPECT_EQ(h.exitSignal, 0);
    EXPECT_EQ(h.exitCode, 0) << "scenario " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Scenarios, WebserverAuth,
                         ::testing::Values("digest_static", "digest_curl", "digest_dynamic", "digest_big_post",
                                           "sysclient"));

} // namespace
