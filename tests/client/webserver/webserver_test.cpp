/*
 * Runs the webserver through Harness and judges each run by what the harness hands back: exit
 * code, exit signal and the reported ports. A test fills h.args and h.setup before h.Run and reads
 * the results only after it. The named scenarios share one parameterised body, while the tests
 * with a clock, a taken port or a certificate prepare their own conditions first. The last test
 * calls the password encoding directly, without a harness.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client/service/clientsockets.h"
#include "client/service/ssl.h"
#include "client/service/tlssocket.h"
#include "client/webserver/webserver.h"
#include "tests/client/webserver/webserver_harness.h"
#include "tests/support/test_clock.h"

namespace {

class WebserverScenario : public ::testing::TestWithParam<const char*> {};

TEST_P(WebserverScenario, PeerHolds) {
    Harness h;
    // The quote and the script element would end an HTML attribute early if this path were written
    // into a page unescaped.
    if (std::string(GetParam()) == "default_redirect") h.args.defaultPath = "/start\"><script>x</script>";
    if (std::string(GetParam()) == "bounds_per_peer_and_table")
        h.setup = [](Webserver* server) {
            server->AddAllowedAddress("127.0.0.2");
            server->AddAllowedAddress("127.0.0.3");
        };
    h.Run(GetParam());
    // A process killed by a signal has no exit code of its own, so the signal is checked
    // separately.
    EXPECT_EQ(h.exitSignal, 0);
    EXPECT_EQ(h.exitCode, 0) << "scenario " << GetParam();
    // Told its ports once; a user told once is not told again at the close.
    ASSERT_EQ(h.ports.size(), 1u);
    // The first port of the pair is plain HTTP, the second is TLS.
    EXPECT_NE(h.ports[0].first, 0);
    EXPECT_FALSE(std::filesystem::exists(*h.args.webserver));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, WebserverScenario,
                         ::testing::Values("local_only", "options_star", "root_without_default", "methods", "pipelined",
                                           "big_unknown", "plugin_drop", "registrations", "malformed_block",
                                           "double_slash", "foreign_answer", "chunked_both_ways", "default_redirect",
                                           "auth_config", "web_root_version0", "range_and_webdav", "passthrough",
                                           "controls", "http10_and_body", "pipelined_behind_own_answers",
                                           "refused_requests", "idle_thousands", "bounds_per_peer_and_table",
                                           "big_headers_in_pieces"));

// Connections that send no complete request header in time are closed, whatever the listener; on
// a clock ten times faster.
TEST(Webserver, HeaderTimeout) {
    Harness h;
    TestClock clock(h.iomux.get(), Webserver::HEADER_TIMEOUT_MS, 10, Webserver::HEADER_TIMEOUT_MS);
    h.Run("header_timeout");
    EXPECT_EQ(h.exitCode, 0);
    // With both bounds equal, only delays of exactly the header timeout count.
    EXPECT_GE(clock.DelaysWithin(Webserver::HEADER_TIMEOUT_MS, Webserver::HEADER_TIMEOUT_MS).size(), 5u);
}

// A port in use on any address fails the start: both ports 0, every listener closed again.
TEST(Webserver, TakenPortFailsTheStart) {
    int taken = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(taken, 0);
    // Zeroing leaves sin_port at 0, so bind picks a free port and getsockname below reads back
    // which one.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    socklen_t n = sizeof(a);
    getsockname(taken, reinterpret_cast<sockaddr*>(&a), &n);

    Harness h;
    h.args.httpsPort = ntohs(a.sin_port);
    h.Run("");
    // The socket has to stay open until Run has returned, or the port would be free again.
    close(taken);
    ASSERT_EQ(h.ports.size(), 1u);
    EXPECT_EQ(h.ports[0], std::make_pair(uint16_t(0), uint16_t(0)));
    EXPECT_EQ(h.args.httpPort, 0);
    // This held the taken port before the run, so 0 shows that the failed start wrote to the
    // arguments too.
    EXPECT_EQ(h.args.httpsPort, 0);
    EXPECT_FALSE(std::filesystem::exists(*h.args.webserver));
}

// Without plain HTTP only the TLS and plug-in listeners open, and the start succeeds.
TEST(Webserver, DisableHttpStartsWithTlsOnly) {
    Harness h;
    h.args.disableHttp = true;
    h.args.httpPort = 0;
    h.Run("");
    ASSERT_EQ(h.ports.size(), 1u);
    EXPECT_EQ(h.ports[0].first, 0);
    EXPECT_NE(h.ports[0].second, 0);
}

// The certificate takes effect only with the service password, compared in full.
void RunTls(const char* given, const char* scenario) {
    Harness h;
    h.args.appPassword = Webserver::EncodeAppPassword("service-password");
    h.setup = [given](Webserver* server) {
        size_t length = 0;
        std::unique_ptr<uint8_t[]> pem = GetSSLProvider()->CreateCertificate(nullptr, &length, 0);
        // A failed ASSERT leaves only this lambda, not RunTls: the run then goes on without a
        // certificate.
        ASSERT_TRUE(pem);
        server->SetServerCertificate(given, pem.get(), length, nullptr);
    };
    h.Run(scenario);
    // The argument went in encoded and is plain text here, so the run decoded it in place.
    EXPECT_EQ(*h.args.appPassword, "service-password");
    EXPECT_EQ(h.exitCode, 0) << scenario;
}

TEST(Webserver, HttpsWithTheServicePassword) {
    RunTls("service-password", "https");
}

TEST(Webserver, CertificateWithAWrongPasswordIsIgnored) {
    // Only the last of the 16 characters differs, so a comparison that stopped early would accept
    // it.
    RunTls("service-passwore", "https_refused");
}

TEST(Webserver, PasswordTransportFormRoundTrips) {
    // Lengths 1, 3, 19 and 10, to cover odd and even sizes.
    for (std::string password : {"a", "abc", "0123456789abcdefXYZ", "p@ss w0rd!"}) {
        std::string transport = Webserver::EncodeAppPassword(password);
        EXPECT_NE(transport, password);
        EXPECT_EQ(Webserver::DecodeAppPassword(transport), password);
    }
}

} // namespace
