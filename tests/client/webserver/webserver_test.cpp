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

namespace {

// A webserver on its own loop; a peer process started once it is up plays the plug-ins and the
// HTTP clients, and the loop shuts down when the peer ends.
// The loop hears of the peer's end through a pipe whose only write end the peer holds.
class Harness : public UWebserver, public UIoContext {
public:
    Harness() {
        char pattern[] = "/tmp/webserver_test_XXXXXX";
        dir = mkdtemp(pattern);
        args.webserver = dir + "/sock/webserver";
        args.httpPort = 0;
        args.httpsPort = 0;
        if (getenv("WS_TRACE")) args.logFlags = ~0ull;
        iomux.reset(IIoMux::Create(0));
        tcp.reset(CreateTCPSocketProvider());
        uds.reset(CreateUDSocketProvider());
        tls.reset(CreateTLSSocketProvider(tcp.get()));
    }
    ~Harness() override { std::filesystem::remove_all(dir); }

    void Run(const std::string& scenario) {
        this->scenario = scenario;
        server = std::make_unique<Webserver>(iomux.get(), tcp.get(), tls.get(), uds.get(), &args);
        server->SetLocalOnly(true);
        if (setup) setup(server.get());
        server->Start(this);
        iomux->Run();
        if (registered) iomux->FDUnregister(this);
        if (fd >= 0) ::close(fd);
        fd = -1;
        server.reset();
    }

    void WebserverPorts(uint16_t http, uint16_t https) override {
        ports.emplace_back(http, https);
        if (http == 0 || scenario.empty()) {
            if (!closing) iomux->Shutdown();
            closing = true;
            return;
        }
        int ends[2];
        if (pipe(ends) != 0) {
            ADD_FAILURE() << "pipe";
            iomux->Shutdown();
            return;
        }
        pid = fork();
        if (pid == 0) {
            ::close(ends[0]);
            std::string port = std::to_string(http), tlsPort = std::to_string(https);
            execl("/usr/bin/python3", "python3", PEER_SCRIPT, scenario.c_str(), args.webserver->c_str(), port.c_str(),
                  tlsPort.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(ends[1]);
        fd = ends[0];
        registered = iomux->FDRegister(fd, this, false);
    }

    void IoContextNotify(bool, bool, int) override {
        iomux->FDUnregister(this);
        registered = false;
        int status = 0;
        waitpid(pid, &status, 0);
        exitSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        closing = true;
        iomux->Shutdown();
    }

    std::string dir;
    AppServiceArgs args;
    std::unique_ptr<IIoMux> iomux;
    std::unique_ptr<ISocketProvider> tcp, uds, tls;
    std::unique_ptr<Webserver> server;
    std::string scenario;
    std::function<void(Webserver*)> setup;
    std::vector<std::pair<uint16_t, uint16_t>> ports;
    pid_t pid = -1;
    int exitSignal = -1, exitCode = -1;
    bool closing = false;
    bool registered = false;
};

class WebserverScenario : public ::testing::TestWithParam<const char*> {};

TEST_P(WebserverScenario, PeerHolds) {
    Harness h;
    if (std::string(GetParam()) == "default_redirect") h.args.defaultPath = "/start\"><script>x</script>";
    h.Run(GetParam());
    EXPECT_EQ(h.exitSignal, 0);
    EXPECT_EQ(h.exitCode, 0) << "scenario " << GetParam();
    // Told its ports once; a user told once is not told again at the close.
    ASSERT_EQ(h.ports.size(), 1u);
    EXPECT_NE(h.ports[0].first, 0);
    EXPECT_FALSE(std::filesystem::exists(*h.args.webserver));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, WebserverScenario,
                         ::testing::Values("local_only", "options_star", "root_without_default", "methods", "pipelined",
                                           "big_unknown", "plugin_drop", "registrations", "malformed_block",
                                           "double_slash", "foreign_answer", "chunked_both_ways", "default_redirect",
                                           "auth_config", "web_root_version0", "range_and_webdav", "passthrough",
                                           "controls", "http10_and_body"));

// A port in use on any address fails the start: both ports 0, every listener closed again.
TEST(Webserver, TakenPortFailsTheStart) {
    int taken = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(taken, 0);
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
    close(taken);
    ASSERT_EQ(h.ports.size(), 1u);
    EXPECT_EQ(h.ports[0], std::make_pair(uint16_t(0), uint16_t(0)));
    EXPECT_EQ(h.args.httpPort, 0);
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
        ASSERT_TRUE(pem);
        server->SetServerCertificate(given, pem.get(), length, nullptr);
    };
    h.Run(scenario);
    EXPECT_EQ(*h.args.appPassword, "service-password");
    EXPECT_EQ(h.exitCode, 0) << scenario;
}

TEST(Webserver, HttpsWithTheServicePassword) {
    RunTls("service-password", "https");
}

TEST(Webserver, CertificateWithAWrongPasswordIsIgnored) {
    RunTls("service-passwore", "https_refused");
}

TEST(Webserver, PasswordTransportFormRoundTrips) {
    for (std::string password : {"a", "abc", "0123456789abcdefXYZ", "p@ss w0rd!"}) {
        std::string transport = Webserver::EncodeAppPassword(password);
        EXPECT_NE(transport, password);
        EXPECT_EQ(Webserver::DecodeAppPassword(transport), password);
    }
}

} // namespace
