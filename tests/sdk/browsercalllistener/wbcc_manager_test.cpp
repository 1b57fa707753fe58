// The listener manager on its eight fixed loopback ports: TLS on the secure ones, a taken port, stopping
// and destruction, and peers of other users.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk/browsercalllistener/wbcc_manager.h"
#include "sdk/common/common_utilities.h"
#include "tests/support/keeping_log.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_root.h"
#include "tests/support/wbcc_fakes.h"

namespace {

using BrowserCallListener::CWBCCManager;
using kolt_test::Connects;
using kolt_test::ListeningAddresses;

constexpr int kHTTPPorts[] = {41085, 41081};
constexpr int kHTTPSPorts[] = {41086, 41082};
constexpr int kWS[] = {41087, 41083};
constexpr int kWSS[] = {41088, 41084};
constexpr int kAll[] = {41081, 41082, 41083, 41084, 41085, 41086, 41087, 41088};

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A connected TCP socket to 127.0.0.1:port whose reads give up after five seconds; -1 when refused.
int ConnectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    sockaddr_in address = Loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Holds a port of 127.0.0.1 listening, as another program would.
class HeldPort {
public:
    explicit HeldPort(int port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        int on = 1;
        ::setsockopt(m_fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)); // past closes of earlier tests
        sockaddr_in address = Loopback(port);
        bound = ::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                ::listen(m_fd.get(), 4) == 0;
    }
    bool bound = false;

private:
    Fd m_fd;
};

// The TLS version a TLS 1.2 client negotiates with 127.0.0.1:port, checking the server's certificate
// against caFile and the address 127.0.0.1; 0 with error set when the handshake fails.
int TlsHandshake(int port, const std::string& caFile, std::string& error) {
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(context.get(), caFile.c_str(), nullptr) != 1) {
        error = "no CA file";
        return 0;
    }
    Fd fd(ConnectTo(port));
    if (fd.get() < 0) {
        error = "refused";
        return 0;
    }
    std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(context.get()), &SSL_free);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), "127.0.0.1");
    SSL_set_fd(ssl.get(), fd.get());
    if (SSL_connect(ssl.get()) != 1) {
        char text[256] = {};
        ERR_error_string_n(ERR_get_error(), text, sizeof(text));
        error = text;
        return 0;
    }
    int version = SSL_version(ssl.get());
    SSL_shutdown(ssl.get());
    return version;
}

class WBCCManagerTest : public ::testing::Test {
protected:
    std::unique_ptr<CWBCCManager> Make() { return std::make_unique<CWBCCManager>(log, &factory, 1, 2, 3, 4); }
    // The service data folder lies under the temporary root.
    std::string Certificate() const { return Folder() + "cert/local.crt"; }
    static std::string Folder() { return kolt_sdk::common_utils::CCommonUtilities::getSDKPath(); }
    void ExpectTls12(int port) {
        std::string error;
        EXPECT_EQ(TlsHandshake(port, Certificate(), error), TLS1_2_VERSION) << port << ": " << error;
    }

    kolt_test::TempRoot root;
    std::shared_ptr<kolt_test::KeepingLog> log = std::make_shared<kolt_test::KeepingLog>();
    wbcc_test::FakeWBCCFactory factory;
};

TEST_F(WBCCManagerTest, ListensOnTheEightFixedPortsOfLoopbackWhateverPortsItIsGiven) {
    ASSERT_FALSE(OSSL_PROVIDER_available(nullptr, "legacy"));
    auto manager = Make();
    for (int port : kAll) EXPECT_EQ(ListeningAddresses(port), std::vector<std::string>{"0100007F"}) << port;
    for (int port : {1, 2, 3, 4}) EXPECT_TRUE(ListeningAddresses(port).empty());
    EXPECT_TRUE(log->Has("CWBCCManager constructor start"));
    EXPECT_TRUE(log->Has("CWBCCManager constructor End"));
    EXPECT_TRUE(log->Has("Create HTTP Server successful")) << log->Dump();
    EXPECT_EQ(log->CountPrefix("connection error: "), 0) << log->Dump();

    // The install's own key pair was made for the secure servers.
    struct stat st {};
    ASSERT_EQ(Folder().rfind(root.path(), 0), 0u);
    ASSERT_EQ(::stat((Folder() + "cert/local.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(OSSL_PROVIDER_available(nullptr, "legacy"));
    EXPECT_TRUE(log->Has("Successfull loaded legacy provider"));

    EXPECT_TRUE(manager->StartServices());
    EXPECT_TRUE(manager->StartServices()); // a second start changes nothing
    EXPECT_TRUE(manager->AreServicesRunning());
    for (int port : kHTTPSPorts) ExpectTls12(port);
    for (int port : kWSS) ExpectTls12(port);
    for (int port : kWS) EXPECT_TRUE(Connects(port));

    EXPECT_TRUE(manager->StopServices());
    EXPECT_FALSE(manager->AreServicesRunning());
    EXPECT_TRUE(log->Has("stops accepting new connections"));
    for (int port : kWS) EXPECT_FALSE(Connects(port)) << port;
    for (int port : kWSS) EXPECT_FALSE(Connects(port)) << port;

    manager.reset();
    for (int port : kAll) EXPECT_FALSE(Connects(port)) << port;
    EXPECT_TRUE(log->Has("Unloaded legacy provider"));
}

TEST_F(WBCCManagerTest, ATakenWebsocketPortIsLoggedAndTheOtherSevenServe) {
    HeldPort taken(41087);
    ASSERT_TRUE(taken.bound);
    auto manager = Make();
    EXPECT_EQ(log->CountPrefix("connection error: "), 1) << log->Dump();
    EXPECT_TRUE(manager->StartServices());

    for (int port : kHTTPPorts) EXPECT_TRUE(Connects(port)) << port;
    for (int port : kHTTPSPorts) ExpectTls12(port);
    EXPECT_TRUE(Connects(41083));
    for (int port : kWSS) ExpectTls12(port);

    EXPECT_TRUE(manager->StopServices());
    // The taken port's io thread found nothing to accept on, said so and ended.
    EXPECT_EQ(log->CountPrefix("Connection does not exists: "), 1) << log->Dump();
    EXPECT_EQ(log->CountPrefix("Connection error: "), 0) << log->Dump();
}

TEST_F(WBCCManagerTest, StopReturnsWhilePeersNeverFinishTheirHandshakes) {
    auto manager = Make();
    ASSERT_TRUE(manager->StartServices());
    Fd ws(ConnectTo(41083));
    Fd wss(ConnectTo(41084));
    ASSERT_GE(ws.get(), 0);
    ASSERT_GE(wss.get(), 0);
    // Served by their loops: a TLS handshake on the other secure port completes meanwhile.
    ExpectTls12(41088);
    EXPECT_TRUE(manager->StopServices());
}

TEST_F(WBCCManagerTest, DestructionWithoutStopEndsTheLoopsAndReleasesEveryPort) {
    auto manager = Make();
    ASSERT_TRUE(manager->StartServices());
    Fd ws(ConnectTo(41087));
    Fd wss(ConnectTo(41088));
    Fd http(ConnectTo(41085));
    ASSERT_GE(ws.get(), 0);
    ASSERT_GE(wss.get(), 0);
    ASSERT_GE(http.get(), 0);
    ExpectTls12(41084);
    manager.reset();
    for (int port : kAll) EXPECT_FALSE(Connects(port)) << port;
}

// A connection from another user's socket on each port, made by a child that became that user: every
// one is closed before anything is served.
TEST_F(WBCCManagerTest, PeersOfAnotherUserAreClosedUnserved) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "forks a threaded process";
#endif
    constexpr uid_t kOther = 65534;
    auto manager = Make();
    ASSERT_TRUE(manager->StartServices());

    // Our own user is served: the plain websocket port answers an HTTP request.
    {
        Fd own(ConnectTo(41087));
        const char request[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ASSERT_EQ(::send(own.get(), request, sizeof(request) - 1, MSG_NOSIGNAL), ssize_t(sizeof(request) - 1));
        char reply[64];
        EXPECT_GT(::recv(own.get(), reply, sizeof(reply), 0), 0);
    }

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(100);
        int failures = 0;
        for (size_t i = 0; i < sizeof(kAll) / sizeof(kAll[0]); ++i) {
            int fd = ConnectTo(kAll[i]);
            if (fd < 0) {
                failures |= 1 << i;
                continue;
            }
            const char request[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            ::send(fd, request, sizeof(request) - 1, MSG_NOSIGNAL);
            char reply[64];
            ssize_t got = ::recv(fd, reply, sizeof(reply), 0);
            // Closed: end of stream or a reset. Data or a time-out means it was served or kept.
            if (got > 0 || (got < 0 && errno != ECONNRESET)) failures |= 1 << i;
            ::close(fd);
        }
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "ports not closed (bit per port of 41081..41088)";
    EXPECT_EQ(log->CountPrefix("Refused peer of user " + std::to_string(kOther)), 8) << log->Dump();
    EXPECT_TRUE(manager->StopServices());
}

} // namespace
